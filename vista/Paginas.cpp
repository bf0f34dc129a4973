// Paginas.cpp -- the live view's texts: Prometheus, HTML and JSON.
#include "vista/Paginas.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "support/utilidades.h"

namespace vista {

namespace {

using Foto = MetricasConexion::Foto;
using FotoSesion = MetricasConexion::FotoSesion;

// The label every per-direction metric carries, by Sentido.
const char* const kSentido[kSentidos] = {"client_to_host", "host_to_client"};
// These hold ready HTML entities, so they go into the page as they are; passed through celda() or
// escapar_html() the ampersand would be escaped a second time and show as text.
const char* const kSentidoPagina[kSentidos] = {"client&rarr;host", "host&rarr;client"};

// Counters print in full here, while the double overload rounds to its format's digits. A plain
// int would be ambiguous between the two overloads, which is why ints go through std::to_string.
std::string numero(uint64_t n) { return std::to_string(n); }

// The heads of the records and bytes columns, each way.
std::string cabeceras_por_sentido() {
  // Gives four heads in a fixed order: records each way, then bytes each way. fila_conexion() and
  // fila_sesion() must emit their cells in that same order or the numbers land under the wrong
  // heads.
  std::string c;
  for (const char* que : {"records ", "bytes "})
    for (const char* sentido : kSentidoPagina) c += std::string("<th>") + que + sentido + "</th>";
  return c;
}

// `formato` must take exactly one double. The default keeps nine significant digits, too few for a
// Unix time: 1700000123 would print as 1.70000012e+09, so callers pass "%.3f" for times.
std::string numero(double x, const char* formato = "%.9g") {
  char texto[64];
  std::snprintf(texto, sizeof texto, formato, x);
  return texto;
}

// Splits seconds since midnight by integer division: 34200 gives 34200 / 3600 = 9 hours, 570 % 60
// = 30 minutes and 0 seconds, so "09:30:00". The % 24 makes 86400 wrap to "00:00:00".
std::string hora_del_dia(long segundos) {
  char texto[48];
  std::snprintf(texto, sizeof texto, "%02ld:%02ld:%02ld", segundos / 3600 % 24, segundos / 60 % 60, segundos % 60);
  return texto;
}

// A Unix time as local "AAAA-MM-DD HH:MM:SS"; "-" for none.
std::string fecha(double unix) {
  // Zero is how a time that was never set arrives, and it would otherwise show as a date around
  // 1970.
  if (unix <= 0) return "-";
  struct tm t;
  hora_local(static_cast<time_t>(unix), &t);
  char texto[80];
  // struct tm counts years from 1900 and months from 0, hence the two additions. The cast above
  // has already dropped the fraction of a second.
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return texto;
}

// ---- Prometheus ----

// The labels of connection `c`, without braces.
std::string etiquetas(const Foto& c) {
  // The two integers need no escaping; the two texts do. There is no trailing comma, so a caller
  // that adds a label starts it with its own, as in ",direction=...".
  return "connection=\"" + std::to_string(c.conexion) + "\",port=\"" + std::to_string(c.puerto) + "\",kind=\"" +
         escapar_etiqueta(c.clase) + "\",role=\"" + escapar_etiqueta(c.rol) + "\"";
}

// Builds the exposition text by appending, so the order of calls is the order of the output. Call
// familia() once for a metric, then write all its samples before the next familia(), because the
// format wants the lines of one metric in a single group.
class Exposicion {
 public:
  // `ayuda` is written unescaped, so it must stay a single line without backslashes. `nombre`
  // comes without the kordlv_ prefix, which is added here and in muestra().
  void familia(const char* nombre, const char* tipo, const char* ayuda) {
    texto_ += std::string("# HELP kordlv_") + nombre + " " + ayuda + "\n# TYPE kordlv_" + nombre + " " + tipo + "\n";
  }
  // `etiquetas` must already be escaped and comma-separated. When it is empty the braces are left
  // out, as for the metrics of the whole agent.
  void muestra(const std::string& nombre, const std::string& etiquetas, const std::string& valor) {
    texto_ += "kordlv_" + nombre;
    if (!etiquetas.empty()) texto_ += "{" + etiquetas + "}";
    texto_ += " " + valor + "\n";
  }
  // Histogram `nombre` (its family written by the caller) of `h`, in seconds.
  void histograma(const std::string& nombre, const std::string& etiquetas, const Histograma::Foto& h) {
    // Prometheus buckets are cumulative while `cubetas` is added up one bucket at a time: counts
    // of 2, 3 and 0 are written as 2, 5 and 5. The `le` label is appended after a comma, so
    // `etiquetas` must not be empty here.
    uint64_t acumulado = 0;
    for (int i = 0; i < Histograma::kCubetas; ++i) {
      acumulado += h.cubetas[i];
      // The limits are divided by 1e9 to turn nanoseconds into seconds: 5000000 becomes 0.005.
      const double limite = static_cast<double>(Histograma::kLimites[i]) / 1e9;
      muestra(nombre + "_bucket", etiquetas + ",le=\"" + numero(limite, "%g") + "\"", numero(acumulado));
    }
    // The last bucket takes `cuenta` rather than `acumulado`, so it equals the _count line, as the
    // format requires, and also covers whatever is counted beyond the last limit.
    muestra(nombre + "_bucket", etiquetas + ",le=\"+Inf\"", numero(h.cuenta));
    muestra(nombre + "_sum", etiquetas, numero(h.suma_segundos));
    muestra(nombre + "_count", etiquetas, numero(h.cuenta));
  }
  const std::string& texto() const { return texto_; }

 private:
  std::string texto_;
};

// The per-direction counters and gauges of a connection.
const struct {
  const char* nombre;
  const char* tipo;
  const char* ayuda;
  // Pointer to the array member of Foto that holds the metric, one element per Sentido. A new
  // metric of this shape needs only a row here, since texto_metricas() loops over the table.
  uint64_t (Foto::*campo)[kSentidos];
} kPorSentido[] = {
    {"records_total", "counter", "Records relayed, by direction.", &Foto::registros},
    {"bytes_total", "counter", "Bytes of the records relayed, by direction.", &Foto::bytes},
    {"blocks_total", "counter", "Blocks gathered towards the host or received from it, by direction.",
     &Foto::bloques},
    {"heartbeats_total", "counter", "Heartbeats sent to the host or received from it, by direction.",
     &Foto::latidos},
    {"queue_messages", "gauge", "Messages waiting in the queues between a connection's tasks, by direction.",
     &Foto::cola_mensajes},
    {"queue_bytes", "gauge", "Bytes waiting in the queues between a connection's tasks, by direction.",
     &Foto::cola_bytes},
};

// The per-connection gauges and counters of one value.
const struct {
  const char* nombre;
  const char* tipo;
  const char* ayuda;
  // Captureless lambdas convert to this pointer only if they return exactly uint64_t, so the rows
  // that read a field of another type cast it.
  uint64_t (*valor)(const Foto&);
} kPorConexion[] = {
    {"sessions_standing", "gauge", "Client sessions standing now.",
     [](const Foto& c) { return c.sesiones_en_pie; }},
    {"sessions_started_total", "counter", "Client sessions started.",
     [](const Foto& c) { return c.sesiones_iniciadas; }},
    {"host_failovers_total", "counter", "Host connections made on another address key than the last one.",
     [](const Foto& c) { return c.cambios_de_host; }},
    {"host_address_in_use", "gauge", "The address key (1..3: IP_KOR_1..3) the connection stands on, 0 for none.",
     [](const Foto& c) { return static_cast<uint64_t>(c.clave_en_uso); }},
    {"host_reachable", "gauge", "1 while the connection's host answers, else 0.",
     [](const Foto& c) { return static_cast<uint64_t>(c.host_alcanzable ? 1 : 0); }},
    {"listener_open", "gauge", "1 while the connection's listener accepts clients, else 0.",
     [](const Foto& c) { return static_cast<uint64_t>(c.escucha_abierta ? 1 : 0); }},
};

// ---- JSON ----

std::string cadena(const std::string& texto) { return "\"" + escapar_json(texto) + "\""; }
const char* logico(bool b) { return b ? "true" : "false"; }

// Taking the array by reference keeps its length in the type, so an array of another size does not
// compile. Values 5 and 7 give {"client_to_host":5,"host_to_client":7}.
std::string por_sentido(const uint64_t (&valores)[kSentidos]) {
  return std::string("{\"") + kSentido[0] + "\":" + numero(valores[0]) + ",\"" + kSentido[1] +
         "\":" + numero(valores[1]) + "}";
}

// Times stay numbers in Unix seconds with milliseconds; one that is not set comes out as 0.000,
// where the page shows "-".
std::string json_sesion(const FotoSesion& s) {
  return "{\"client\":" + cadena(s.cliente) + ",\"agent_code\":" + cadena(s.codigo) +
         ",\"session\":" + cadena(s.numero) + ",\"enciphered\":" + logico(s.cifrada) +
         ",\"since\":" + numero(s.desde, "%.3f") + ",\"last_activity\":" + numero(s.ultima_actividad, "%.3f") +
         ",\"records\":" + por_sentido(s.registros) + ",\"bytes\":" + por_sentido(s.bytes) + "}";
}

std::string json_conexion(const Foto& c) {
  std::string fines;
  // fines[k] counts the cause whose value is k + 1, so the value 0 has no slot and is not listed.
  // texto_metricas() uses the same shift, and both must change together.
  for (int k = 0; k < kCausas; ++k) {
    if (!fines.empty()) fines += ",";
    fines += cadena(nombre_causa(static_cast<CausaFin>(k + 1))) + ":" + numero(c.fines[k]);
  }
  std::string sesiones;
  // The comma goes before every element but the first, so an empty list leaves "[]" and no
  // trailing comma, which JSON forbids.
  for (const FotoSesion& s : c.sesiones) sesiones += (sesiones.empty() ? "" : ",") + json_sesion(s);
  return "{\"connection\":" + std::to_string(c.conexion) + ",\"port\":" + std::to_string(c.puerto) +
         ",\"kind\":" + cadena(c.clase) + ",\"role\":" + cadena(c.rol) +
         ",\"listener_open\":" + logico(c.escucha_abierta) + ",\"host_reachable\":" + logico(c.host_alcanzable) +
         ",\"host_address_key\":" + std::to_string(c.clave_en_uso) + ",\"host_address\":" + cadena(c.direccion) +
         ",\"sessions_standing\":" + numero(c.sesiones_en_pie) +
         ",\"sessions_started\":" + numero(c.sesiones_iniciadas) + ",\"session_ends\":{" + fines + "}" +
         ",\"records\":" + por_sentido(c.registros) + ",\"bytes\":" + por_sentido(c.bytes) +
         ",\"blocks\":" + por_sentido(c.bloques) + ",\"heartbeats\":" + por_sentido(c.latidos) +
         ",\"queue_messages\":" + por_sentido(c.cola_mensajes) + ",\"queue_bytes\":" + por_sentido(c.cola_bytes) +
         ",\"sessions\":[" + sesiones + "]}";
}

// ---- HTML ----

const char kEstilo[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em;margin:0 0 .3em}h2{font-size:1.1em;margin:1.2em 0 .4em}"
    "table{border-collapse:collapse;font-size:.9em}"
    "th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left}td{white-space:nowrap}"
    "th{background:#eee}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".si{color:#070}.no{color:#a00}.vacio{color:#777;font-style:italic}"
    "dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em;margin:0}dt{font-weight:bold}dd{margin:0}";

// Escapes its text, so callers pass it raw; markup given here would show up as literal characters.
// `numerica` picks the right-aligned style of kEstilo.
std::string celda(const std::string& texto, bool numerica = false) {
  return std::string(numerica ? "<td class=\"n\">" : "<td>") + escapar_html(texto) + "</td>";
}

std::string celda_si_no(bool b) { return b ? "<td class=\"si\">yes</td>" : "<td class=\"no\">no</td>"; }

std::string fila_conexion(const Foto& c) {
  // Key 0 means the connection stands on no address, so `direccion` is left out and the cell says
  // "none". Key 2 gives "IP_KOR_2" followed by the address.
  std::string host = c.clave_en_uso == 0 ? "none" : "IP_KOR_" + std::to_string(c.clave_en_uso) + " " + c.direccion;
  // The cells follow the heads written in pagina_estado(): nine of its own, the four of
  // cabeceras_por_sentido(), then the queues. A column added here needs its head there at the same
  // position.
  return "<tr>" + celda(std::to_string(c.conexion), true) + celda(std::to_string(c.puerto), true) + celda(c.clase) +
         celda(c.rol) + celda_si_no(c.escucha_abierta) + celda_si_no(c.host_alcanzable) + celda(host) +
         celda(numero(c.sesiones_en_pie), true) + celda(numero(c.sesiones_iniciadas), true) +
         celda(numero(c.registros[kClienteHost]), true) + celda(numero(c.registros[kHostCliente]), true) +
         celda(numero(c.bytes[kClienteHost]), true) + celda(numero(c.bytes[kHostCliente]), true) +
         celda(numero(c.cola_mensajes[kClienteHost]) + " / " + numero(c.cola_mensajes[kHostCliente]), true) + "</tr>";
}

std::string fila_sesion(int conexion, const FotoSesion& s) {
  // Eleven cells, again in the order of the heads in pagina_estado(): six, the four by direction,
  // then the last activity.
  return "<tr class=\"sesion\">" + celda(std::to_string(conexion), true) + celda(s.cliente) + celda(s.codigo) +
         celda(s.numero) + celda(s.cifrada ? "yes" : "no") + celda(fecha(s.desde)) +
         celda(numero(s.registros[kClienteHost]), true) + celda(numero(s.registros[kHostCliente]), true) +
         celda(numero(s.bytes[kClienteHost]), true) + celda(numero(s.bytes[kHostCliente]), true) +
         celda(fecha(s.ultima_actividad)) + "</tr>";
}

}  // namespace

// Gathers all that the renderers need in one pass, so texto_metricas(), pagina_estado() and
// json_estado() work from `foto` alone and never go back to `metricas`.
Instantanea tomar(const Metricas& metricas) {
  Instantanea foto;
  foto.version = metricas.version();
  foto.inicio_proceso = metricas.inicio_proceso();
  // The wall clock, not a steady one, because the page and the JSON show this as a date. A
  // duration in double keeps the fraction of a second.
  foto.ahora = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  foto.estado = metricas.estado();
  foto.ventana_abierta = metricas.ventana_abierta();
  foto.apertura = metricas.apertura();
  foto.motivo_no_listo = metricas.motivo_no_listo();
  foto.conexiones = metricas.fotos();
  return foto;
}

// These words are label values in Prometheus and keys in the JSON, so changing one starts a new
// series and breaks readers of the old key. Each cause needs a word of its own, or two would write
// the same series.
const char* nombre_causa(CausaFin causa) {
  switch (causa) {
    case CausaFin::ninguna:
      return "none";
    case CausaFin::cliente_cerro:
      return "client_closed";
    case CausaFin::cliente_no_lee:
      return "client_not_reading";
    case CausaFin::host_cerro:
      return "host_closed";
    case CausaFin::host_no_responde:
      return "host_not_answering";
    case CausaFin::cola_llena:
      return "queue_full";
    case CausaFin::detencion:
      return "agent_stopping";
    case CausaFin::fin_de_horario:
      return "trading_window_closed";
    case CausaFin::entrada_danada:
      return "bad_client_input";
    case CausaFin::registro_grande:
      return "record_too_large";
    case CausaFin::host_danado:
      return "bad_host_input";
    case CausaFin::error_interno:
      return "internal_error";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new cause has no case.
  return "internal_error";
}

std::string escapar_html(const std::string& texto) {
  std::string salida;
  salida.reserve(texto.size());
  // One pass over the input, so the ampersands of the entities added are not escaped again. Both
  // kinds of quote are covered, which makes the result fit for attribute values as well as for
  // text.
  for (char c : texto) {
    switch (c) {
      case '&': salida += "&amp;"; break;
      case '<': salida += "&lt;"; break;
      case '>': salida += "&gt;"; break;
      case '"': salida += "&quot;"; break;
      case '\'': salida += "&#39;"; break;
      default: salida += c;
    }
  }
  return salida;
}

std::string escapar_json(const std::string& texto) {
  std::string salida;
  salida.reserve(texto.size());
  for (char c : texto) {
    // char may be signed; without this cast byte 0xE9 would be negative and print as ffffffe9
    // instead of 00e9.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      salida += '\\';
      salida += c;
    } else if (u < 0x20 || u >= 0x7F) {
      // Agent codes and addresses are ASCII; anything else a peer sent is
      // shown by its byte value rather than as a text that may not be UTF-8.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      salida += escape;
    } else {
      salida += c;
    }
  }
  return salida;
}

std::string escapar_etiqueta(const std::string& texto) {
  std::string salida;
  for (char c : texto) {
    // Backslash, double quote and newline are the three characters the format escapes in a label
    // value; a raw newline would cut the sample line in two. All other bytes pass unchanged.
    if (c == '\\') salida += "\\\\";
    else if (c == '"') salida += "\\\"";
    else if (c == '\n') salida += "\\n";
    else salida += c;
  }
  return salida;
}

std::string texto_metricas(const Instantanea& foto) {
  Exposicion e;
  // A sample's value must be a number, so the version travels as a label on a constant 1.
  e.familia("build_info", "gauge", "The agent's version; always 1.");
  e.muestra("build_info", "version=\"" + escapar_etiqueta(foto.version) + "\"", "1");
  e.familia("process_start_time_seconds", "gauge", "When the agent's process started, in Unix time.");
  e.muestra("process_start_time_seconds", "", numero(foto.inicio_proceso, "%.3f"));
  e.familia("trading_window_open", "gauge", "1 while the trading window is open, else 0.");
  e.muestra("trading_window_open", "", foto.ventana_abierta ? "1" : "0");
  e.familia("ready", "gauge", "1 while the agent is ready (inside its window, every host reachable), else 0.");
  e.muestra("ready", "", foto.motivo_no_listo.empty() ? "1" : "0");
  // The metric is the outer loop and the connection the inner one, which keeps each family's
  // samples together. With no connections a family still gets its HELP and TYPE lines.
  for (const auto& f : kPorConexion) {
    e.familia(f.nombre, f.tipo, f.ayuda);
    for (const Foto& c : foto.conexiones) e.muestra(f.nombre, etiquetas(c), numero(f.valor(c)));
  }
  e.familia("session_ends_total", "counter", "Client sessions ended, by cause.");
  for (const Foto& c : foto.conexiones) {
    for (int k = 0; k < kCausas; ++k) {
      // Causes that never happened are written as 0 too, so every series exists before its first
      // event and a rate over it sees that event.
      e.muestra("session_ends_total",
                etiquetas(c) + ",cause=\"" + nombre_causa(static_cast<CausaFin>(k + 1)) + "\"", numero(c.fines[k]));
    }
  }
  for (const auto& f : kPorSentido) {
    e.familia(f.nombre, f.tipo, f.ayuda);
    for (const Foto& c : foto.conexiones) {
      for (int s = 0; s < kSentidos; ++s) {
        // The parentheses are needed: [] binds tighter than .*, so the member array must be
        // selected before it is indexed.
        e.muestra(f.nombre, etiquetas(c) + ",direction=\"" + kSentido[s] + "\"", numero((c.*f.campo)[s]));
      }
    }
  }
  const struct {
    const char* nombre;
    const char* ayuda;
    // The length is part of a member pointer's type, so these arrays of three need a table apart
    // from kPorSentido.
    uint64_t (Foto::*campo)[3];
  } kPorClave[] = {
      {"host_connection_attempts_total", "Attempts to connect to the host, by address key.", &Foto::intentos},
      {"host_connection_failures_total", "Failed attempts to connect to the host, by address key.", &Foto::fallos},
  };
  for (const auto& f : kPorClave) {
    e.familia(f.nombre, "counter", f.ayuda);
    for (const Foto& c : foto.conexiones) {
      for (int k = 0; k < 3; ++k) {
        // Index 0 is address key 1, hence k + 1 in the label.
        e.muestra(f.nombre, etiquetas(c) + ",address=\"IP_KOR_" + std::to_string(k + 1) + "\"",
                  numero((c.*f.campo)[k]));
      }
    }
  }
  e.familia("record_latency_seconds", "histogram",
            "Time from a record's receipt to the end of its send, by direction.");
  for (const Foto& c : foto.conexiones) {
    for (int s = 0; s < kSentidos; ++s) {
      e.histograma("record_latency_seconds", etiquetas(c) + ",direction=\"" + kSentido[s] + "\"", c.latencia[s]);
    }
  }
  e.familia("session_start_seconds", "histogram", "Time from a client's connect to the host's answer.");
  for (const Foto& c : foto.conexiones) e.histograma("session_start_seconds", etiquetas(c), c.inicio_sesion);
  return e.texto();
}

std::string pagina_estado(const Instantanea& foto) {
  std::string p =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"5\"><title>kordlv status</title><style>";
  p += kEstilo;
  p += "</style></head><body>\n<h1>kordlv</h1>\n<dl id=\"agente\">";
  // `html` goes in as it is, because some values carry their own span; callers must escape every
  // text that comes from the snapshot.
  const auto dato = [&p](const char* nombre, const std::string& html) {
    p += std::string("<dt>") + nombre + "</dt><dd>" + html + "</dd>";
  };
  dato("state", escapar_html(texto_estado(foto.estado)));
  // The opening time is shown only while the window is closed.
  dato("trading window", foto.ventana_abierta ? "<span class=\"si\">open</span>"
                                              : "<span class=\"no\">closed</span>, opens at " +
                                                    escapar_html(hora_del_dia(foto.apertura)));
  dato("ready", foto.motivo_no_listo.empty()
                    ? std::string("<span class=\"si\">yes</span>")
                    : "<span class=\"no\">no</span>: " + escapar_html(foto.motivo_no_listo));
  dato("version", escapar_html(foto.version));
  dato("started", escapar_html(fecha(foto.inicio_proceso)));
  dato("as of", escapar_html(fecha(foto.ahora)));
  p += "</dl>\n<h2>Connections</h2>\n";
  if (foto.conexiones.empty()) {
    p += "<p class=\"vacio\">No connection started.</p>\n";
  } else {
    p += "<table id=\"conexiones\"><thead><tr><th>connection</th><th>port</th><th>kind</th><th>role</th>"
         "<th>listener open</th><th>host reachable</th><th>host address</th><th>sessions standing</th>"
         "<th>sessions started</th>";
    p += cabeceras_por_sentido();
    p += "<th>queued messages (to host / to client)</th></tr></thead><tbody>\n";
    for (const Foto& c : foto.conexiones) p += fila_conexion(c) + "\n";
    p += "</tbody></table>\n";
  }
  p += "<h2>Sessions</h2>\n";
  // Sessions are nested in their connections, so they are counted first: connections may exist
  // with no session at all, and then the message replaces an empty table.
  size_t sesiones = 0;
  for (const Foto& c : foto.conexiones) sesiones += c.sesiones.size();
  if (sesiones == 0) {
    p += "<p class=\"vacio\">No session standing.</p>\n";
  } else {
    p += "<table id=\"sesiones\"><thead><tr><th>connection</th><th>client</th><th>agent code</th><th>session</th>"
         "<th>enciphered</th><th>since</th>";
    p += cabeceras_por_sentido();
    p += "<th>last activity</th></tr></thead><tbody>\n";
    for (const Foto& c : foto.conexiones) {
      for (const FotoSesion& s : c.sesiones) p += fila_sesion(c.conexion, s) + "\n";
    }
    p += "</tbody></table>\n";
  }
  p += "</body></html>\n";
  return p;
}

std::string json_estado(const Instantanea& foto) {
  std::string conexiones;
  for (const Foto& c : foto.conexiones) conexiones += (conexiones.empty() ? "" : ",") + json_conexion(c);
  // `ready` is derived from the reason being empty, so the two fields cannot disagree: true always
  // comes with an empty not_ready_reason.
  return "{\"version\":" + cadena(foto.version) + ",\"state\":" + cadena(texto_estado(foto.estado)) +
         ",\"trading_window_open\":" + logico(foto.ventana_abierta) +
         ",\"trading_window_opens\":" + cadena(hora_del_dia(foto.apertura)) +
         ",\"ready\":" + logico(foto.motivo_no_listo.empty()) + ",\"not_ready_reason\":" +
         cadena(foto.motivo_no_listo) + ",\"process_start_time\":" + numero(foto.inicio_proceso, "%.3f") +
         ",\"time\":" + numero(foto.ahora, "%.3f") + ",\"connections\":[" + conexiones + "]}\n";
}

}  // namespace vista
