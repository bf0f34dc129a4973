// relay_bench.cpp -- one relay measured on loopback: this program plays the
// local client and the market host, starts the relay between them (the agent
// record by record or in MCAS blocks, socat, HAProxy, or nothing at all),
// runs paced, burst and ping-pong loads of 200-byte records through it and
// writes the figures of the run as JSON. For the agent it also measures how
// fast a session starts (and how fast the first client after start-up is
// taken), and what a hundred idle sessions cost. bench/relay_bench.py runs
// it for every relay over several repetitions and makes the table and the
// plot.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/agente_prueba.h"
#include "common/host_prueba.h"
#include "common/proc_prueba.h"
#include "common/proceso.h"
#include "common/prueba.h"
#include "local/bloques_prueba.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

constexpr int kLargoRegistro = 200;
// What this program writes into every record, past the agent code (bytes 4
// to 7): a mark byte, the send time (CLOCK_MONOTONIC, ns) and a number.
constexpr int kPosMarca = 8;
constexpr int kPosSello = 9;
constexpr int kPosNumero = 17;
constexpr size_t kRegistrosPorEnvio = 320;  // 64000 bytes a send in the bursts
constexpr int kEsperaSegundos = 60;         // the most any step waits for its data
constexpr int kSesionesReposo = 100;        // the idle step's clients, each on a connection of its own
// The agent's block window (TMAX, ms), written into its configuration: the
// agent's own default, so that the figures are those of a configuration
// without the key.
constexpr int kTmaxMs = 100;
// The log mode of the bundled configuration (a log thread writing in batches).
constexpr const char* kLogbuf = "5";

// Marks: what the host does with a record.
constexpr char kCalentar = 'W';  // echoed: the session stands
constexpr char kPing = 'E';      // echoed at once
constexpr char kPausado = 'P';   // latency noted
constexpr char kRafaga = 'B';    // counted
constexpr char kPedido = 'H';    // the host sends back `numero` records at once
constexpr char kDevuelto = 'b';  // what the host sends for a kPedido
constexpr char kInicio = 'S';    // a session's first record: its arrival noted

int64_t ahora_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void fallar(const std::string& texto) { throw std::runtime_error(texto); }

// EBCDIC text records of 200 bytes in a few field layouts, as local clients
// send them, so that the MCAS blocks compress as real traffic does.
std::vector<std::string> modelos() {
  static const char* const kCampos[] = {"ORDEN", "COMPRA", "VENTA", "CANCELA", "BONO", "ACCION", "CLIENTE", "PLAZO"};
  std::mt19937 azar(7);
  std::vector<std::string> todos;
  for (int i = 0; i < 256; ++i) {
    std::string texto = "BNCH" + std::string(kPosNumero + 8 - kLargoCampo - 4, ' ');
    while (texto.size() < static_cast<size_t>(kLargoRegistro - kLargoCampo)) {
      char campo[48];
      std::snprintf(campo, sizeof campo, "|%s=%08u;%-10s", kCampos[azar() % 8], static_cast<unsigned>(azar() % 100000),
                    kCampos[azar() % 8]);
      texto += campo;
    }
    texto.resize(kLargoRegistro - kLargoCampo);
    todos.push_back(prueba::campo(kLargoRegistro - 1) + prueba::ebcdic(texto));
  }
  return todos;
}

void marcar(char* registro, char marca, uint64_t numero) {
  registro[kPosMarca] = marca;
  const int64_t sello = ahora_ns();
  std::memcpy(registro + kPosSello, &sello, sizeof sello);
  std::memcpy(registro + kPosNumero, &numero, sizeof numero);
}

int64_t sello(const char* registro) {
  int64_t s = 0;
  std::memcpy(&s, registro + kPosSello, sizeof s);
  return s;
}

uint64_t numero(const char* registro) {
  uint64_t n = 0;
  std::memcpy(&n, registro + kPosNumero, sizeof n);
  return n;
}

void sin_demora(int h) {
  const int si = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
}

bool enviar_todo(int h, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::send(h, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Whole records cut from a socket's stream, read as they come.
class Lector {
 public:
  explicit Lector(int h) : h_(h), datos_(1 << 18) {}

  // Calls `tomar(const char* unidad, int largo, bool es_latido)` for every
  // whole unit of one receive; false at the end of the stream, on an error,
  // on a damaged stream or when nothing came within kEsperaSegundos.
  template <class Tomar>
  bool leer(Tomar&& tomar) {
    pollfd p{h_, POLLIN, 0};
    if (::poll(&p, 1, kEsperaSegundos * 1000) <= 0) return false;
    const ssize_t r = ::recv(h_, datos_.data() + lleno_, datos_.size() - lleno_, 0);
    if (r <= 0) return r < 0 && errno == EINTR;
    lleno_ += static_cast<size_t>(r);
    const Recorrido c = cortar_unidades(datos_.data(), static_cast<int>(lleno_), tomar);
    if (c.fin == FinRecorrido::danada) return false;
    lleno_ -= static_cast<size_t>(c.indice);
    std::memmove(datos_.data(), datos_.data() + c.indice, lleno_);
    return true;
  }

 private:
  int h_;
  std::vector<char> datos_;
  size_t lleno_ = 0;
};

// What the host measures of the records it receives, for one step at a time.
struct Medida {
  uint64_t esperados = 0;
  bool latencias = false;  // keep every record's latency
  uint64_t recibidos = 0;
  std::vector<int64_t> muestras;  // ns
  int64_t ultimo_ns = 0;          // when the last record arrived
  uint64_t bloques = 0;
  uint64_t bytes_bloques = 0;
};

// What the host notes of a client's session (CLOCK_MONOTONIC, ns): when the
// agent's presentation arrived, when the answer to it had gone out, and when
// the client's first record (marked kInicio) arrived, alone or in a block.
struct Inicio {
  int64_t presentacion_ns = 0;
  int64_t respuesta_ns = 0;
  int64_t registro_ns = 0;
  bool terminada = false;  // the agent has closed the session's connection
};

// The market host: listens on loopback, answers the agent's presentation as
// the test host does, echoes or measures records (alone or in the agent's
// blocks) and sends records back on request. One thread per connection: the
// agent also tests the host with connections of its own, which stay idle.
class Host {
 public:
  explicit Host(char cifrado) {
    respuesta_.cifrado = cifrado;
    respuesta_.fecha = prueba::HostPrueba::hoy();
    clave_ = cifrado == 'S' ? prueba::HostPrueba::clave_sesion(respuesta_.fecha) : std::string();
    escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    if (escucha_ < 0 || ::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escucha_, 256) != 0 || ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &largo) != 0) {
      fallar("host: no se pudo escuchar");
    }
    puerto_ = ntohs(a.sin_port);
    aceptador_ = std::thread([this] { aceptar(); });
  }

  ~Host() {
    ::shutdown(escucha_, SHUT_RDWR);
    aceptador_.join();
    {
      std::lock_guard<std::mutex> l(mtx_);
      for (int h : conexiones_) ::shutdown(h, SHUT_RDWR);
    }
    for (std::thread& t : lectores_) t.join();
    for (int h : conexiones_) ::close(h);
    ::close(escucha_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint16_t puerto() const { return puerto_; }

  // Starts a step: the next `esperados` records marked kPausado or kRafaga.
  void medir(uint64_t esperados, bool latencias) {
    std::lock_guard<std::mutex> l(mtx_);
    medida_ = Medida();
    medida_.esperados = esperados;
    medida_.latencias = latencias;
    if (latencias) medida_.muestras.reserve(esperados);
  }

  // Waits until the step's records are in; what was measured, complete or
  // not.
  Medida esperar() {
    std::unique_lock<std::mutex> l(mtx_);
    cambio_.wait_for(l, std::chrono::seconds(kEsperaSegundos),
                     [this] { return medida_.recibidos >= medida_.esperados; });
    return medida_;
  }

  // Waits at most `segundos` for the session whose kInicio record carries
  // `numero` to have started: its presentation answered and that record in.
  bool esperar_inicio(uint64_t numero, int segundos, Inicio* inicio) {
    std::unique_lock<std::mutex> l(mtx_);
    if (!cambio_.wait_for(l, std::chrono::seconds(segundos), [&] { return inicios_.count(numero) > 0; })) {
      return false;
    }
    *inicio = inicios_[numero];
    return true;
  }

  // Waits at most `segundos` for the agent to close that session's
  // connection to the host.
  bool esperar_fin(uint64_t numero, int segundos) {
    std::unique_lock<std::mutex> l(mtx_);
    return cambio_.wait_for(l, std::chrono::seconds(segundos),
                            [&] { return inicios_.count(numero) > 0 && inicios_[numero].terminada; });
  }

 private:
  // What one connection's thread knows of its session.
  struct Conexion {
    Inicio inicio;
    bool presentada = false;
    bool respuesta_en_salida = false;
    uint64_t numero = 0;  // of its kInicio record
    bool con_registro = false;
    bool publicada = false;
  };

  void aceptar() {
    for (;;) {
      const int h = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
      if (h < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      sin_demora(h);
      std::lock_guard<std::mutex> l(mtx_);
      conexiones_.push_back(h);
      lectores_.emplace_back([this, h] { servir(h); });
    }
  }

  void servir(int h) {
    Conexion c;
    atender(h, &c);
    if (c.publicada) {
      std::lock_guard<std::mutex> l(mtx_);
      inicios_[c.numero].terminada = true;
      cambio_.notify_all();
    }
  }

  void atender(int h, Conexion* c) {
    Lector lector(h);
    std::string salida;
    uint64_t pedido = 0;
    for (;;) {
      const bool sigue = lector.leer([&](const char* p, int n, bool es_latido) {
        if (es_latido) return true;
        const int64_t t = ahora_ns();
        const std::string unidad(p, static_cast<size_t>(n));
        if (!c->presentada && prueba::HostPrueba::es_presentacion(unidad)) {
          c->presentada = true;
          c->inicio.presentacion_ns = t;
          c->respuesta_en_salida = true;
          salida += prueba::HostPrueba::respuesta(respuesta_);
        } else if (es_tipo_bloque(p[kLargoCampo])) {
          abrir(unidad, t, c, &salida);
        } else {
          tomar(p, n, t, c, &salida, &pedido);
        }
        return true;
      });
      if (!sigue) return;
      if (!salida.empty() && !enviar_todo(h, salida.data(), salida.size())) return;
      salida.clear();
      if (c->respuesta_en_salida) {
        c->inicio.respuesta_ns = ahora_ns();
        c->respuesta_en_salida = false;
      }
      publicar(c);
      if (pedido > 0 && !devolver(h, pedido)) return;
      pedido = 0;
    }
  }

  // The session's start, once its answer has gone and its first record is
  // in (the agent may send the record before the answer has gone out).
  void publicar(Conexion* c) {
    if (c->publicada || !c->con_registro || c->inicio.respuesta_ns == 0) return;
    c->publicada = true;
    std::lock_guard<std::mutex> l(mtx_);
    inicios_[c->numero] = c->inicio;
    cambio_.notify_all();
  }

  void abrir(const std::string& bloque, int64_t t, Conexion* c, std::string* salida) {
    const std::string registros = prueba::abrir_bloque(bloque, clave_);
    {
      std::lock_guard<std::mutex> l(mtx_);
      ++medida_.bloques;
      medida_.bytes_bloques += bloque.size();
    }
    uint64_t sin_pedido = 0;
    recorrer_unidades(registros.data(), static_cast<int>(registros.size()), kCabeceraBloque,
                      [&](const char* p, int n) {
                        tomar(p, n, t, c, salida, &sin_pedido);
                        return true;
                      });
  }

  void tomar(const char* p, int n, int64_t t, Conexion* c, std::string* salida, uint64_t* pedido) {
    if (n != kLargoRegistro) return;
    switch (p[kPosMarca]) {
      case kInicio:
        if (!c->con_registro) {
          c->con_registro = true;
          c->numero = numero(p);
          c->inicio.registro_ns = t;
        }
        break;
      case kCalentar:
      case kPing:
        salida->append(p, static_cast<size_t>(n));
        break;
      case kPedido:
        *pedido = numero(p);
        break;
      case kPausado:
      case kRafaga: {
        std::lock_guard<std::mutex> l(mtx_);
        if (medida_.latencias) medida_.muestras.push_back(t - sello(p));
        medida_.ultimo_ns = t;
        if (++medida_.recibidos == medida_.esperados) cambio_.notify_all();
        break;
      }
      default:
        break;
    }
  }

  // `n` records marked kDevuelto, sent as fast as the socket takes them.
  bool devolver(int h, uint64_t n) {
    static const std::vector<std::string> kModelos = modelos();
    std::string lote;
    for (size_t i = 0; i < kRegistrosPorEnvio; ++i) lote += kModelos[i % kModelos.size()];
    for (uint64_t enviados = 0; enviados < n;) {
      const uint64_t ahora = std::min<uint64_t>(kRegistrosPorEnvio, n - enviados);
      for (uint64_t i = 0; i < ahora; ++i) marcar(&lote[i * kLargoRegistro], kDevuelto, enviados + i);
      if (!enviar_todo(h, lote.data(), ahora * kLargoRegistro)) return false;
      enviados += ahora;
    }
    return true;
  }

  prueba::HostPrueba::Respuesta respuesta_;
  std::string clave_;
  int escucha_ = -1;
  uint16_t puerto_ = 0;
  std::thread aceptador_;
  std::mutex mtx_;
  std::condition_variable cambio_;
  // Guarded by mtx_.
  std::vector<int> conexiones_;
  std::vector<std::thread> lectores_;
  Medida medida_;
  std::map<uint64_t, Inicio> inicios_;  // by the number of the session's kInicio record
};

// --- the relays -----------------------------------------------------------

std::string buscar_programa(const std::string& nombre) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/", "/bin/", "/sbin/"}) {
    const std::string ruta = dir + nombre;
    if (::access(ruta.c_str(), X_OK) == 0) return ruta;
  }
  fallar(nombre + " no está instalado (scripts/bench-deps.sh lo instala)");
  return std::string();
}

// The parent of `pid` from /proc/<pid>/stat (the field after the state,
// which follows the parenthesised name); 0 when unreadable.
pid_t padre(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string linea;
  std::getline(f, linea);
  const size_t cierre = linea.rfind(')');
  if (cierre == std::string::npos) return 0;
  std::istringstream resto(linea.substr(cierre + 1));
  char estado = 0;
  pid_t p = 0;
  resto >> estado >> p;
  return p;
}

// The process `pid` and all its descendants (socat serves each connection
// in a child of its own).
std::vector<pid_t> con_hijos(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> procesos;  // pid, parent
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string nombre = d.path().filename();
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    procesos.emplace_back(std::stoi(nombre), padre(nombre));
  }
  std::vector<pid_t> todos = {pid};
  for (size_t i = 0; i < todos.size(); ++i) {
    for (const auto& p : procesos) {
      if (p.second == todos[i]) todos.push_back(p.first);
    }
  }
  return todos;
}

// A relay between the client's port and the host's, started by this
// program and stopped by its pid.
class Relevo {
 public:
  virtual ~Relevo() = default;
  // The port the client connects to.
  virtual int puerto() const = 0;
  // The processes that relay (for their processor time); none for a
  // direct connection.
  virtual std::vector<pid_t> procesos() const = 0;
};

class Directo : public Relevo {
 public:
  explicit Directo(int puerto_host) : puerto_(puerto_host) {}
  int puerto() const override { return puerto_; }
  std::vector<pid_t> procesos() const override { return {}; }

 private:
  int puerto_;
};

class Externo : public Relevo {
 public:
  Externo(const std::string& programa, const std::vector<std::string>& argumentos, int puerto)
      : puerto_(puerto), proceso_(programa, argumentos, "/") {
    if (!prueba::esperar_escuchas(proceso_.pid(), {puerto_}, kEsperaSegundos)) {
      fallar(programa + " no escucha: " + proceso_.error());
    }
  }
  ~Externo() override { proceso_.detener(); }
  int puerto() const override { return puerto_; }
  std::vector<pid_t> procesos() const override { return con_hijos(proceso_.pid()); }

 private:
  int puerto_;
  prueba::ProcesoHijo proceso_;
};

std::unique_ptr<Relevo> socat(int puerto, int puerto_host) {
  const std::string programa = buscar_programa("socat");
  return std::make_unique<Externo>(
      programa,
      std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(puerto) + ",bind=127.0.0.1,fork,reuseaddr,nodelay",
                               "TCP:127.0.0.1:" + std::to_string(puerto_host) + ",nodelay"},
      puerto);
}

class Haproxy : public Relevo {
 public:
  Haproxy(int puerto, int puerto_host) {
    const std::string cfg = raiz_ / "haproxy.cfg";
    prueba::escribir_archivo(cfg, "global\n  maxconn 1000\n"
                                  "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 1h\n"
                                  "  timeout server 1h\n"
                                  "frontend bench\n  bind 127.0.0.1:" +
                                      std::to_string(puerto) +
                                      "\n  default_backend host\n"
                                      "backend host\n  server host 127.0.0.1:" +
                                      std::to_string(puerto_host) + "\n");
    externo_ = std::make_unique<Externo>(buscar_programa("haproxy"),
                                         std::vector<std::string>{"haproxy", "-db", "-f", cfg}, puerto);
  }
  int puerto() const override { return externo_->puerto(); }
  std::vector<pid_t> procesos() const override { return externo_->procesos(); }

 private:
  prueba::DirectorioTemporal raiz_;
  std::unique_ptr<Externo> externo_;
};

// The agent with one standard connection per port of `puertos` (clients
// connect to the first one), its live view on `puerto_estado` when not 0.
// Unless told not to wait, the constructor returns once every listener is
// open.
class Agente : public Relevo {
 public:
  Agente(const std::string& programa, const std::vector<int>& puertos, int puerto_host, const std::string& rol,
         const std::string& debug, bool esperar = true, int puerto_estado = 0)
      : puertos_(puertos), puerto_estado_(puerto_estado), agente_(programa) {
    std::vector<prueba::ConexionPrueba> conexiones;
    for (int p : puertos_) conexiones.push_back({0, puerto_host, p});
    agente_.configurar(prueba::configuracion_prueba(
        conexiones, {{"ROL", rol},
                     {"DEBUG", debug},
                     {"LOGBUF", kLogbuf},
                     {"TMAX", std::to_string(kTmaxMs)},
                     {"STATUS_PORT", std::to_string(puerto_estado)}}));
    if (!agente_.arrancar()) fallar("el agente no arrancó: " + agente_.error());
    if (esperar && !prueba::esperar_escuchas(agente_.pid(), puertos_, 2 * kEsperaSegundos)) {
      fallar("el agente no abrió sus escuchas: " + agente_.error() + agente_.log());
    }
  }
  ~Agente() override {
    agente_.senalar(SIGINT);
    agente_.esperar_fin();
  }
  int puerto() const override { return puertos_.front(); }
  const std::vector<int>& puertos() const { return puertos_; }
  int puerto_estado() const { return puerto_estado_; }
  pid_t pid() const { return agente_.pid(); }
  std::vector<pid_t> procesos() const override { return {agente_.pid()}; }

  // TMAX as the configuration written for the agent has it; -1 without it.
  int tmax_ms() const {
    for (const std::string& linea : prueba::lineas(prueba::leer_archivo(agente_.raiz() + "/bin/KORDLV.cfg"))) {
      if (linea.rfind("TMAX=", 0) == 0) return std::atoi(linea.c_str() + 5);
    }
    return -1;
  }

 private:
  std::vector<int> puertos_;
  int puerto_estado_ = 0;
  prueba::AgentePrueba agente_;
};

long tiempo_cpu_ms(const std::vector<pid_t>& pids) {
  long total = 0;
  for (pid_t p : pids) total += std::max(0L, prueba::tiempo_cpu_ms(p));
  return total;
}

// --- the client and the steps -------------------------------------------

struct Opciones {
  std::string relevo = "direct";
  // load: ping-pong, paced and bursts; burst: the bursts alone; start:
  // session start (agent and mcas); idle: 100 idle sessions (agent).
  std::string paso = "load";
  std::string kordlv;
  std::string salida = "relay.json";
  std::string debug = "0";  // the log threshold of the agent
  double segundos = 10;
  uint64_t rafaga = 1000000;
  int pings = 20000;
  std::vector<int> tasas = {10000, 50000};
  int sesiones = 20;            // of the start step
  double segundos_reposo = 20;  // of the idle step
};

// Percentile `q` (0..1) of sorted `v`, in microseconds.
double percentil(const std::vector<int64_t>& v, double q) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / 1000.0;
}

// Latency figures of `v` (sorted) and its distribution for the plot.
std::string latencias_json(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  std::ostringstream o;
  o << "\"p50_us\": " << percentil(v, 0.5) << ", \"p99_us\": " << percentil(v, 0.99)
    << ", \"p999_us\": " << percentil(v, 0.999) << ", \"max_us\": " << (v.empty() ? 0 : v.back() / 1000.0)
    << ", \"distribucion\": [";
  // Quantiles evenly spaced in -log10(1 - q), from the median to the last
  // thousandth of a per cent.
  for (int i = 0; i <= 100; ++i) {
    const double q = 1 - std::pow(10.0, -(0.30103 + i * (5 - 0.30103) / 100));
    o << (i ? ", " : "") << "[" << q << ", " << percentil(v, q) << "]";
  }
  o << "]";
  return o.str();
}

// A client's connection to `puerto` on loopback, without delay; -1 when
// refused.
int conectar(int puerto) {
  const int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h < 0) fallar("cliente: sin socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  if (::connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(h);
    return -1;
  }
  sin_demora(h);
  return h;
}

// A scraper of the agent's live view: GET /metrics once a second, as a
// Prometheus server would, for as long as it lives.
class Raspador {
 public:
  explicit Raspador(int puerto) : puerto_(puerto), hilo_([this] { raspar(); }) {}
  ~Raspador() {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      fin_ = true;
    }
    cambio_.notify_all();
    hilo_.join();
  }
  int raspados() const { return raspados_.load(); }

 private:
  void raspar() {
    std::unique_lock<std::mutex> lock(mtx_);
    while (!fin_) {
      lock.unlock();
      const int h = conectar(puerto_);
      if (h >= 0) {
        const std::string pedido = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        std::string respuesta;
        if (enviar_todo(h, pedido.data(), pedido.size())) {
          char buffer[16384];
          for (ssize_t n; (n = ::read(h, buffer, sizeof buffer)) > 0;) respuesta.append(buffer, static_cast<size_t>(n));
        }
        ::close(h);
        if (respuesta.rfind("HTTP/1.1 200", 0) == 0) ++raspados_;
      }
      lock.lock();
      cambio_.wait_for(lock, std::chrono::seconds(1), [this] { return fin_; });
    }
  }

  const int puerto_;
  std::mutex mtx_;
  std::condition_variable cambio_;
  bool fin_ = false;
  std::atomic<int> raspados_{0};
  std::thread hilo_;  // last: it runs on everything above
};

class Cliente {
 public:
  Cliente(int puerto, Host& host, const Relevo& relevo) : host_(host), relevo_(relevo), modelos_(modelos()) {
    h_ = conectar(puerto);
    if (h_ < 0) fallar("cliente: no conecta");
    lector_ = std::make_unique<Lector>(h_);
  }
  ~Cliente() { ::close(h_); }
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // One record sent and its echo back: the session stands end to end (the
  // agent presents the client to the host first).
  void calentar() {
    for (int i = 0; i < 3; ++i) ida_y_vuelta(kCalentar);
  }

  // calentar() in two halves, for many clients at once: one record sent,
  // then its echo awaited (false when the agent hung up instead).
  void saludar() {
    std::string r = modelos_[0];
    marcar(&r[0], kCalentar, ++enviados_);
    if (!enviar_todo(h_, r.data(), r.size())) fallar("cliente: envío");
  }
  bool esperar_saludo() {
    for (bool vuelto = false; !vuelto;) {
      const bool sigue = lector_->leer([&](const char* p, int largo, bool) {
        if (largo == kLargoRegistro && p[kPosMarca] == kCalentar && numero(p) == enviados_) vuelto = true;
        return true;
      });
      if (!sigue) return false;
    }
    return true;
  }

  std::string pingpong(int n) {
    std::vector<int64_t> v;
    v.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v.push_back(ida_y_vuelta(kPing));
    std::sort(v.begin(), v.end());
    std::ostringstream o;
    o << "{\"n\": " << n << ", \"p50_us\": " << percentil(v, 0.5) << ", \"p99_us\": " << percentil(v, 0.99) << "}";
    return o.str();
  }

  // `tasa` records a second for `segundos`, each sent when it falls due.
  std::string pausado(int tasa, double segundos) {
    const uint64_t total = static_cast<uint64_t>(tasa * segundos);
    host_.medir(total, true);
    const long cpu0 = tiempo_cpu_ms(relevo_.procesos());
    const int64_t inicio = ahora_ns();
    const double paso = 1e9 / tasa;
    std::string r = modelos_[0];
    for (uint64_t i = 0; i < total; ++i) {
      const int64_t debido = inicio + static_cast<int64_t>(static_cast<double>(i) * paso);
      if (debido > ahora_ns()) {
        const timespec t{static_cast<time_t>(debido / 1000000000), static_cast<long>(debido % 1000000000)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
      }
      r = modelos_[i % modelos_.size()];
      marcar(&r[0], kPausado, i);
      if (!enviar_todo(h_, r.data(), r.size())) fallar("cliente: envío");
    }
    const int64_t fin_envio = ahora_ns();
    const Medida m = host_.esperar();
    const long cpu1 = tiempo_cpu_ms(relevo_.procesos());
    std::ostringstream o;
    o << "{\"tasa\": " << tasa << ", \"enviados\": " << total << ", \"recibidos\": " << m.recibidos
      << ", \"tasa_enviada\": " << total / (static_cast<double>(fin_envio - inicio) / 1e9)
      << ", \"tasa_recibida\": " << m.recibidos / (static_cast<double>(m.ultimo_ns - inicio) / 1e9) << ", "
      << cpu_json(cpu1 - cpu0, m.recibidos) << ", " << bloques_json(m) << ", " << latencias_json(m.muestras) << "}";
    return o.str();
  }

  // `n` records to the host as fast as the relay takes them.
  std::string rafaga_ida(uint64_t n) {
    host_.medir(n, false);
    std::string lote;
    for (size_t i = 0; i < kRegistrosPorEnvio; ++i) lote += modelos_[i % modelos_.size()];
    const long cpu0 = tiempo_cpu_ms(relevo_.procesos());
    const int64_t inicio = ahora_ns();
    for (uint64_t enviados = 0; enviados < n;) {
      const uint64_t ahora = std::min<uint64_t>(kRegistrosPorEnvio, n - enviados);
      for (uint64_t i = 0; i < ahora; ++i) marcar(&lote[i * kLargoRegistro], kRafaga, enviados + i);
      if (!enviar_todo(h_, lote.data(), ahora * kLargoRegistro)) fallar("cliente: envío");
      enviados += ahora;
    }
    const Medida m = host_.esperar();
    const long cpu1 = tiempo_cpu_ms(relevo_.procesos());
    return rafaga_json(n, m.recibidos, m.ultimo_ns - inicio, cpu1 - cpu0, &m);
  }

  // `n` records from the host, asked for with one record.
  std::string rafaga_vuelta(uint64_t n) {
    std::string pedido = modelos_[0];
    const long cpu0 = tiempo_cpu_ms(relevo_.procesos());
    const int64_t inicio = ahora_ns();
    marcar(&pedido[0], kPedido, n);
    if (!enviar_todo(h_, pedido.data(), pedido.size())) fallar("cliente: envío");
    uint64_t recibidos = 0;
    while (recibidos < n) {
      const bool sigue = lector_->leer([&](const char* p, int largo, bool) {
        if (largo == kLargoRegistro && p[kPosMarca] == kDevuelto) ++recibidos;
        return true;
      });
      if (!sigue) break;
    }
    const int64_t fin = ahora_ns();
    const long cpu1 = tiempo_cpu_ms(relevo_.procesos());
    return rafaga_json(n, recibidos, fin - inicio, cpu1 - cpu0, nullptr);
  }

 private:
  int64_t ida_y_vuelta(char marca) {
    std::string r = modelos_[static_cast<size_t>(enviados_++) % modelos_.size()];
    marcar(&r[0], marca, enviados_);
    const int64_t inicio = sello(r.data());
    if (!enviar_todo(h_, r.data(), r.size())) fallar("cliente: envío");
    bool vuelto = false;
    while (!vuelto) {
      const bool sigue = lector_->leer([&](const char* p, int largo, bool) {
        if (largo == kLargoRegistro && p[kPosMarca] == marca && numero(p) == enviados_) vuelto = true;
        return true;
      });
      if (!sigue) fallar(std::string("cliente: sin respuesta a ") + marca);
    }
    return ahora_ns() - inicio;
  }

  std::string cpu_json(long ms, uint64_t registros) const {
    std::ostringstream o;
    if (relevo_.procesos().empty() || registros == 0) {
      o << "\"cpu_ms\": null, \"cpu_us_registro\": null";
    } else {
      o << "\"cpu_ms\": " << ms << ", \"cpu_us_registro\": " << ms * 1000.0 / static_cast<double>(registros);
    }
    return o.str();
  }

  static std::string bloques_json(const Medida& m) {
    std::ostringstream o;
    o << "\"bloques\": " << m.bloques << ", \"bytes_bloques\": " << m.bytes_bloques;
    return o.str();
  }

  std::string rafaga_json(uint64_t n, uint64_t recibidos, int64_t ns, long cpu_ms, const Medida* m) const {
    const double s = static_cast<double>(ns) / 1e9;
    std::ostringstream o;
    o << "{\"n\": " << n << ", \"recibidos\": " << recibidos << ", \"segundos\": " << s
      << ", \"registros_s\": " << recibidos / s << ", \"mb_s\": " << recibidos * kLargoRegistro / s / 1e6 << ", "
      << cpu_json(cpu_ms, recibidos);
    if (m != nullptr) o << ", " << bloques_json(*m);
    o << "}";
    return o.str();
  }

  Host& host_;
  const Relevo& relevo_;
  const std::vector<std::string> modelos_;
  int h_ = -1;
  std::unique_ptr<Lector> lector_;
  uint64_t enviados_ = 0;
};

int puerto_libre() { return prueba::HostPrueba::puerto_libre(); }

// p50 and maximum of `v` (ns), in milliseconds.
std::string resumen_ms(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  std::ostringstream o;
  o << "{\"p50\": " << percentil(v, 0.5) / 1000 << ", \"max\": " << (v.empty() ? 0 : v.back() / 1e6) << "}";
  return o.str();
}

// How fast the agent starts a client's session, the host answering at once:
// each client sends one record marked kInicio right after connecting (before
// the answer), numbered so that the host can tell whose session it starts.
class Arranques {
 public:
  Arranques(Host& host, const Agente& agente) : host_(host), agente_(agente) {}

  // The first client right after start-up: connects again and again while
  // the agent starts, so the first connect that succeeds tells when the
  // listener opened (within one attempt); the figure runs from there to the
  // client's presentation reaching the host.
  std::string primer_cliente() {
    const int64_t limite = ahora_ns() + int64_t{kEsperaSegundos} * 1000000000;
    int intentos = 0;
    for (;;) {
      const int64_t abierta = ahora_ns();
      const int h = conectar(agente_.puerto());
      ++intentos;
      if (h >= 0) {
        const Inicio i = sesion(h);
        std::ostringstream o;
        o << "{\"escucha_a_presentacion_ms\": " << static_cast<double>(i.presentacion_ns - abierta) / 1e6
          << ", \"intentos\": " << intentos << "}";
        return o.str();
      }
      if (ahora_ns() > limite) fallar("el agente no abrió su escucha");
    }
  }

  // `n` sessions one after another (the agent serves one client at a time
  // on a connection, and opens the listener again once one has gone).
  std::string sesiones(int n) {
    std::vector<int64_t> presentacion, registro;
    std::ostringstream muestras;
    int otra_vez = 0;
    while (static_cast<int>(presentacion.size()) < n) {
      if (!prueba::esperar_escuchas(agente_.pid(), {agente_.puerto()}, kEsperaSegundos)) {
        fallar("el agente no volvió a abrir su escucha");
      }
      const int64_t inicio = ahora_ns();
      const int h = conectar(agente_.puerto());
      Inicio i;
      if (h < 0 || !sesion(h, &i)) {
        // Taken while the listener was closing: the client comes again, as
        // a user's application would.
        if (++otra_vez > n) fallar("el agente cuelga a los clientes");
        continue;
      }
      presentacion.push_back(i.presentacion_ns - inicio);
      registro.push_back(i.registro_ns - i.respuesta_ns);
      muestras << (presentacion.size() > 1 ? ", " : "") << "[" << presentacion.back() / 1e6 << ", "
               << registro.back() / 1e6 << "]";
    }
    std::ostringstream o;
    o << "{\"n\": " << n << ", \"otra_vez\": " << otra_vez
      << ", \"conexion_a_presentacion_ms\": " << resumen_ms(presentacion)
      << ", \"respuesta_a_registro_ms\": " << resumen_ms(registro) << ", \"muestras_ms\": [" << muestras.str()
      << "]}";
    return o.str();
  }

 private:
  // The session's first record sent on `h`, what the host noted of the
  // session, and the client gone again once the agent has closed its side
  // to the host. False (and `h` closed) when the agent hung up on the
  // client instead.
  bool sesion(int h, Inicio* inicio) {
    std::string r = modelos_[0];
    marcar(&r[0], kInicio, ++numero_);
    bool empezada = enviar_todo(h, r.data(), r.size());
    for (int espera = 0; empezada && !host_.esperar_inicio(numero_, 1, inicio); ++espera) {
      empezada = espera < kEsperaSegundos && !colgado(h);
    }
    ::close(h);
    if (empezada && !host_.esperar_fin(numero_, kEsperaSegundos)) fallar("el agente no cerró la sesión");
    return empezada;
  }
  Inicio sesion(int h) {
    Inicio i;
    if (!sesion(h, &i)) fallar("la sesión del primer cliente no empezó");
    return i;
  }

  // The agent has closed or reset the client's connection.
  static bool colgado(int h) {
    char c = 0;
    const ssize_t r = ::recv(h, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  Host& host_;
  const Agente& agente_;
  const std::vector<std::string> modelos_ = modelos();
  uint64_t numero_ = 0;
};

// The start step: a fresh agent's first client, then o.sesiones sessions
// against the running agent.
std::string arranque(const Opciones& o) {
  const bool mcas = o.relevo == "mcas";
  Host host(mcas ? 'S' : 'N');
  // A port below the outgoing range: a client that tries it again and again
  // could otherwise end up connected to itself.
  Agente agente(o.kordlv, prueba::puertos_de_escucha(1), host.puerto(), mcas ? "MCAS" : "NGMC", o.debug, false);
  Arranques arranques(host, agente);
  std::ostringstream j;
  j << "{\"relevo\": \"" << o.relevo << "\", \"paso\": \"start\", \"tmax_ms\": " << agente.tmax_ms();
  j << ", \"primer_cliente\": " << arranques.primer_cliente();
  j << ", \"sesiones\": " << arranques.sesiones(o.sesiones) << "}\n";
  return j.str();
}

// The idle step: kSesionesReposo connections, one client session standing
// on each (its first record echoed), then the agent's processor time over
// o.segundos_reposo seconds of nothing, and its resident memory.
std::string reposo(const Opciones& o) {
  Host host('N');
  Agente agente(o.kordlv, prueba::puertos_de_escucha(kSesionesReposo), host.puerto(), "NGMC", o.debug);
  const pid_t pid = agente.pid();
  const long rss_sin_clientes = prueba::memoria_residente_kb(pid);
  // All clients first, then their echoes: each session's first record waits
  // for its presentation, and they wait side by side.
  std::vector<std::unique_ptr<Cliente>> clientes;
  for (int p : agente.puertos()) {
    clientes.push_back(std::make_unique<Cliente>(p, host, agente));
    clientes.back()->saludar();
  }
  int otra_vez = 0;
  for (size_t i = 0; i < clientes.size(); ++i) {
    while (!clientes[i]->esperar_saludo()) {
      // Taken while its listener was closing: the client comes again.
      if (++otra_vez > kSesionesReposo) fallar("el agente cuelga a los clientes");
      const int p = agente.puertos()[i];
      clientes[i].reset();
      if (!prueba::esperar_escuchas(pid, {p}, kEsperaSegundos)) fallar("el agente no volvió a abrir su escucha");
      clientes[i] = std::make_unique<Cliente>(p, host, agente);
      clientes[i]->saludar();
    }
  }
  const long cpu0 = prueba::tiempo_cpu_ms(pid);
  const int64_t inicio = ahora_ns();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.segundos_reposo));  // the idle span measured
  const long cpu = prueba::tiempo_cpu_ms(pid) - cpu0;
  const double segundos = static_cast<double>(ahora_ns() - inicio) / 1e9;
  std::ostringstream j;
  j << "{\"relevo\": \"" << o.relevo << "\", \"paso\": \"idle\", \"reposo\": {\"sesiones\": " << clientes.size()
    << ", \"otra_vez\": " << otra_vez << ", \"segundos\": " << segundos << ", \"cpu_ms\": " << cpu
    << ", \"cpu_pct\": " << 100.0 * static_cast<double>(cpu) / (segundos * 1000)
    << ", \"rss_kb\": " << prueba::memoria_residente_kb(pid) << ", \"rss_sin_clientes_kb\": " << rss_sin_clientes
    << "}}\n";
  return j.str();
}

std::string medir(const Opciones& o) {
  // agent-view: the agent with its live view on and scraped once a second.
  const bool vista = o.relevo == "agent-view";
  const bool agente = o.relevo == "agent" || o.relevo == "mcas" || vista;
  if ((o.paso == "start" || o.paso == "idle") && !agente) fallar("el paso " + o.paso + " es del agente");
  if (agente && o.kordlv.empty()) fallar("--kordlv hace falta para el agente");
  if (o.paso == "start") return arranque(o);
  if (o.paso == "idle") return reposo(o);
  if (o.paso != "load" && o.paso != "burst") fallar("paso desconocido: " + o.paso);
  const bool rafagas = o.paso == "burst";  // the bursts alone
  const bool mcas = o.relevo == "mcas";
  Host host(mcas ? 'S' : 'N');
  std::unique_ptr<Relevo> relevo;
  if (o.relevo == "direct") {
    relevo = std::make_unique<Directo>(host.puerto());
  } else if (o.relevo == "socat") {
    relevo = socat(puerto_libre(), host.puerto());
  } else if (o.relevo == "haproxy") {
    relevo = std::make_unique<Haproxy>(puerto_libre(), host.puerto());
  } else if (agente) {
    relevo = std::make_unique<Agente>(o.kordlv, std::vector<int>{puerto_libre()}, host.puerto(), mcas ? "MCAS" : "NGMC",
                                      o.debug, true, vista ? puerto_libre() : 0);
  } else {
    fallar("relevo desconocido: " + o.relevo);
  }
  std::unique_ptr<Raspador> raspador;
  if (vista) raspador = std::make_unique<Raspador>(static_cast<Agente&>(*relevo).puerto_estado());
  std::ostringstream j;
  j << "{\"relevo\": \"" << o.relevo << "\", \"segundos\": " << o.segundos;
  if (rafagas) j << ", \"paso\": \"burst\", \"debug\": " << o.debug;
  {
    Cliente cliente(relevo->puerto(), host, *relevo);
    cliente.calentar();
    if (!rafagas) {
      if (!mcas) j << ", \"pingpong\": " << cliente.pingpong(o.pings);
      j << ", \"pausado\": [";
      for (size_t i = 0; i < o.tasas.size(); ++i) j << (i ? ", " : "") << cliente.pausado(o.tasas[i], o.segundos);
      j << "]";
    }
    j << ", \"rafaga_ida\": " << cliente.rafaga_ida(o.rafaga);
    if (!mcas) j << ", \"rafaga_vuelta\": " << cliente.rafaga_vuelta(o.rafaga);
  }
  if (raspador) j << ", \"raspados\": " << raspador->raspados();
  j << "}\n";
  return j.str();
}

void uso() {
  std::fprintf(stderr,
               "usage: relay_bench --relay direct|socat|haproxy|agent|agent-view|mcas [--kordlv PATH] [--out FILE]\n"
               "                   [--step load|burst|start|idle] [--seconds S] [--burst N] [--pings N]\n"
               "                   [--rates R1,R2] [--debug LEVEL] [--sessions N] [--idle-seconds S]\n"
               "  load: ping-pong, paced and bursts; burst: the bursts alone; start (agent, mcas):\n"
               "  the first client after start-up, then N sessions one after another; idle (agent):\n"
               "  100 idle sessions for S seconds; agent-view: the agent with its live view on,\n"
               "  scraped once a second\n");
}

}  // namespace

int main(int argc, char** argv) {
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      uso();
      return 1;
    }
    const std::string v = argv[++i];
    if (a == "--relay") {
      o.relevo = v;
    } else if (a == "--kordlv") {
      o.kordlv = std::filesystem::absolute(v);
    } else if (a == "--out") {
      o.salida = v;
    } else if (a == "--seconds") {
      o.segundos = std::atof(v.c_str());
    } else if (a == "--burst") {
      o.rafaga = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--pings") {
      o.pings = std::atoi(v.c_str());
    } else if (a == "--debug") {
      o.debug = v;
    } else if (a == "--step") {
      o.paso = v;
    } else if (a == "--sessions") {
      o.sesiones = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--idle-seconds") {
      o.segundos_reposo = std::atof(v.c_str());
    } else if (a == "--rates") {
      o.tasas.clear();
      std::istringstream s(v);
      for (std::string t; std::getline(s, t, ',');) o.tasas.push_back(std::atoi(t.c_str()));
    } else {
      uso();
      return 1;
    }
  }
  // Sleeps of the paced sender end when due, not 50 µs later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::string json = medir(o);
    prueba::escribir_archivo(o.salida, json);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay_bench %s: %s\n", o.relevo.c_str(), e.what());
    return 2;
  }
  return 0;
}
