// Parametros.cpp -- setting defaults, the settings listing and the secrets.
#include "control/Parametros.h"

#include <cstring>

#include "libnub-1.0/vector_aes.h"
#include "support/horario.h"
#include "support/utilidades.h"

#ifndef KOR_DEFAULT_HOST
#error "the build must define KOR_DEFAULT_HOST (the site default host address)"
#endif

// Fills the settings store with defaults, settles the two site secrets and renders the settings as
// bounded text. The constant tables below drive it: some give default values, others fix the order
// of the listing, and claves() merges them. Reads and writes go through one section of the shared
// Configuracion, where a missing key reads as "0", so the defaults must be written before the
// secrets are checked or the listing is taken. Values given to fijar_en_vigor stay in this object
// and replace the stored text only in the first block of the listing.
const char Parametros::kHostDefecto[] = KOR_DEFAULT_HOST;

namespace {

// Both members point at string literals, so claves() can hand them out in its own entries without
// owning or freeing anything. In kPorConexion the key is only a stem, such as TYPESOURCE_, and
// needs its number before it can be looked up.
struct Defecto {
  const char* clave;
  const char* valor;
};

// Global settings, in the order their defaults are written.
const Defecto kGlobales[] = {
    {"DEBUG", "200"},
    {"TEST", "1"},
    {"VLOG", "10"},
    {"LOGBUF", "2"},
    {"STARTTIME", "08:00:00"},
    {"ENDTIME", "20:00:00"},
    {"TIMEOUT", "30"},
    {"ECHO_TEST", "0"},
    {"TIME_QUEUE", "30"},
    {"TRECONEXION", "3"},
    {"HOST_QUEUE_BUFFER_HIGH", "40960000"},
    {"HOST_QUEUE_BUFFER_LOW", "40480000"},
    {"TCP_NODELAY", "1"},
    {"TCP_KEEPALIVE", "1"},
    {"TCP_KEEPIDLE", "1"},
    {"TCP_KEEPINTVL", "1"},
    {"TCP_KEEPCNT", "5"},
    {"TCP_SNDBUF", "655350"},
    {"TCP_RCVBUF", "655350"},
    {"MAXT_ESPERA_CONEXION", "10"},
    {"CONEXIONES", "3"},
    {"STATUS_ADDRESS", "127.0.0.1"},
};

// Per-connection settings written between ROLINTERNO_n and IPSOURCE_1, in
// order; MAX_MSG_TARGET_n has a value of its own for connection 2.
const Defecto kPorConexion[] = {
    {"ROLINTERNO_", "G"},         {"ENCODESOURCE_", "EBCDIC"},   {"TYPESOURCE_", "0"},
    {"MSEG_DELAY_SOURCE_", "1"},  {"MAX_MSG_SOURCE_", "10000"},  {"TRECONEXION_SOURCE_", "5"},
    {"TIME_QUEUE_SOURCE_", "10"}, {"TIMEOUT_LEC_SOURCE_", "30"}, {"TIMEOUT_ESC_SOURCE_", "30"},
    {"COMTYPETARGET_", "0"},      {"ENCODETARGET_", "EBCDIC"},   {"TYPETARGET_", "0"},
    {"MSEG_DELAY_TARGET_", "1"},  {"MAX_MSG_TARGET_", "10000"},  {"TRECONEXION_TARGET_", "5"},
    {"TIME_QUEUE_TARGET_", "10"}, {"TIMEOUT_LEC_TARGET_", "30"}, {"TIMEOUT_ESC_TARGET_", "30"},
};

// MAX_CLIENTES_FIX's is Parametros::kMaxClientesFix.
const Defecto kFinales[] = {
    {"DEBUG_COMM", "0"}, {"TMAX", "100"}, {"MMAX", "50000"}, {"MAX_CLIENTES_FIX", "100"}};

const char kPrefijoClave[] = "PREFIJO_CLAVE";
const char kVectorAes[] = "VECTOR_AES";

// Listing entries: a name with `por_conexion` gets the connection number.
struct Entrada {
  const char* nombre;
  bool por_conexion;
};

const char* const kListaInicial[] = {"TEST",
                                     "DEBUG",
                                     "VLOG",
                                     "LOGBUF",
                                     "STARTTIME",
                                     "ENDTIME",
                                     "TIMEOUT",
                                     "HOST_QUEUE_BUFFER_HIGH",
                                     "HOST_QUEUE_BUFFER_LOW",
                                     "CONEXIONES"};

// Listed in this order once per connection. The entries marked false are whole keys shared by the
// connections, so with CONEXIONES=2 the same ROL and IPSOURCE_1 appear in both blocks.
const Entrada kListaConexion[] = {
    {"CONEXION_", true},
    {"CONEXION_MULT_", true},
    {"COMTYPESOURCE_", true},
    {"IPSOURCE_1", false},
    {"PORTSOURCE_", true},
    {"ROL", false},
    {"ROLINTERNO_", true},
    {"ENCODESOURCE_", true},
    {"TYPESOURCE_", true},
    {"MSEG_DELAY_SOURCE_", true},
    {"MAX_MSG_SOURCE_", true},
    {"TRECONEXION_SOURCE_", true},
    {"TIME_QUEUE_SOURCE_", true},
    {"TIMEOUT_LEC_SOURCE_", true},
    {"TIMEOUT_ESC_SOURCE_", true},
    {"COMTYPETARGET_", true},
    {"IP_KOR_", true},
    {"PORTTARGET_", true},
    {"ENCODETARGET_", true},
    {"TYPETARGET_", true},
    {"MSEG_DELAY_TARGET_", true},
    {"MAX_MSG_TARGET_", true},
    {"TRECONEXION_TARGET_", true},
    {"TIME_QUEUE_TARGET_", true},
    {"HOST_QUEUE_BUFFER_TARGET_", true},
    {"TIMEOUT_LEC_TARGET_", true},
    {"TIMEOUT_ESC_TARGET_", true},
};

// Names here that have no default, such as STATUS_PORT or CLIENTES_PERMITIDOS, are listed as [0]
// when the store lacks them.
const char* const kListaFinal[] = {"TIME_OUT",    "MAXT_ESPERA_CONEXION", "TRECONEXION",
                                   "TIME_QUEUE",  "HOST_QUEUE_BUFFER",    "TMAX",
                                   "MMAX",        "ENCRYPTBLK",           "TCP_KEEPALIVE",
                                   "TCP_NODELAY", "TCP_KEEPIDLE",         "TCP_KEEPINTVL",
                                   "TCP_KEEPCNT", "MAX_CLIENTES_FIX",     "CLIENTES_PERMITIDOS",
                                   "STATUS_PORT", "STATUS_ADDRESS"};

std::string con_numero(const char* base, int n) { return base + std::to_string(n); }

// A text that takes whole entries while they fit in `maximo` - 1 characters
// and refuses every entry after the first that does not.
class TextoAcotado {
 public:
  explicit TextoAcotado(size_t maximo) : maximo_(maximo) {}

  void agregar(const std::string& entrada) {
    // With maximo 10 and 6 characters held, an entry of 3 fits (6+3+1 = 10) and one of 4 does not.
    // lleno_ then stays set, so a shorter entry cannot slip in after the gap. Adding instead of
    // subtracting from maximo_ avoids an unsigned wrap when it is 0.
    if (lleno_ || texto_.size() + entrada.size() + 1 > maximo_) {
      lleno_ = true;
      return;
    }
    texto_ += entrada;
  }
  bool lleno() const { return lleno_; }
  const std::string& texto() const { return texto_; }

 private:
  size_t maximo_;
  bool lleno_ = false;
  std::string texto_;
};

// The fixed text adds 8 characters to the key and value, so TMAX with "100" takes 15 of the
// listing's limit.
std::string entrada(const std::string& clave, const std::string& valor) {
  return "  " + clave + "=[" + valor + "] \n ";
}

}  // namespace

Parametros::Parametros(Configuracion& cfg, const std::string& seccion) : cfg_(cfg), seccion_(seccion) {}

std::string Parametros::leer(const std::string& clave) { return cfg_.get(seccion_.c_str(), clave.c_str()); }

void Parametros::fijar_en_vigor(const std::string& clave, const std::string& valor) { en_vigor_[clave] = valor; }

// Looks in three places in order: a value fixed by fijar_en_vigor, then, for the two times, the
// hour obtained through Horario, then the stored text. A fixed STARTTIME would therefore win over
// the window's.
std::string Parametros::en_vigor(const std::string& clave) {
  const auto it = en_vigor_.find(clave);
  if (it != en_vigor_.end()) return it->second;
  if (clave == "STARTTIME" || clave == "ENDTIME") {
    const Horario horario = Horario::leer(cfg_, seccion_.c_str());
    return texto_de_hora(clave == "STARTTIME" ? horario.desde() : horario.hasta());
  }
  return leer(clave);
}

void Parametros::defecto(const std::string& clave, const char* valor) {
  // An explicit 0 is replaced as well, since it reads the same as a missing key: TIMEOUT=0 becomes
  // 30. Any other text is kept.
  if (leer(clave) == "0") cfg_.set(seccion_.c_str(), clave.c_str(), valor);
}

void Parametros::defecto(const char* base, int n, const char* valor) { defecto(con_numero(base, n), valor); }

void Parametros::escribir_defectos() {
  // set refuses a missing section, so it has to exist before the first default is written. For a
  // section that exists without values, crear_seccion merely opens it.
  if (cfg_.get_names(seccion_.c_str()).empty()) cfg_.crear_seccion(seccion_.c_str());
  for (const Defecto& d : kGlobales) defecto(d.clave, d.valor);
  // Ascending order matters: regla_ip_kor(n) may fill the address of connection n + 1, which the
  // next round then reads as present.
  for (int n = 1; n <= 3; ++n) defectos_conexion(n);
  for (const Defecto& d : kFinales) defecto(d.clave, d.valor);
  // Without these two defaults an absent secret would reach aplicar_secretos as "0", which fails
  // the prefix length test.
  defecto(kPrefijoClave, st_wrk::kPrefijoClaveDefecto);
  defecto(kVectorAes, NUB::kVectorAesDefecto);
}

// ROL and IPSOURCE_1 are shared keys, so they are written in the first round only. PORTSOURCE_n
// gets no default here, which is how Revision can tell that a connection's listening port was
// never set.
void Parametros::defectos_conexion(int n) {
  defecto("CONEXION_", n, std::to_string(n).c_str());
  defecto("CONEXION_MULT_", n, "0");
  defecto("COMTYPESOURCE_", n, "0");
  if (n == 1) defecto("ROL", "MCAS");
  for (const Defecto& d : kPorConexion) {
    const bool propio = n == 2 && std::string(d.clave) == "MAX_MSG_TARGET_";
    defecto(d.clave, n, propio ? "1000" : d.valor);
  }
  if (n == 1) defecto("IPSOURCE_1", "127.0.0.1");
  regla_ip_kor(n);
  defecto("PORTTARGET_", n, "5700");
}

// A present address is kept and handed down to the next one when that one is
// missing; a missing one takes the site default together with those after it.
void Parametros::regla_ip_kor(int n) {
  const std::string clave = con_numero("IP_KOR_", n);
  const std::string valor = leer(clave);
  if (valor != "0") {
    // With only IP_KOR_1 set, round 1 copies it to IP_KOR_2 and round 2 copies that to IP_KOR_3.
    // Connection 3 has no successor to fill.
    if (n < 3) defecto("IP_KOR_", n + 1, valor.c_str());
    return;
  }
  // This calls set directly, without the missing test in defecto: with IP_KOR_1 missing and
  // IP_KOR_2 present, all three end as kHostDefecto.
  for (int k = n; k <= 3; ++k) cfg_.set(seccion_.c_str(), con_numero("IP_KOR_", k).c_str(), kHostDefecto);
}

bool Parametros::prefijo_valido(const std::string& prefijo) {
  // st_wrk::kPrefijoClave is the required length, unlike the constant of the same name in this
  // file, which holds the setting's key.
  if (prefijo.size() != st_wrk::kPrefijoClave) return false;
  for (char c : prefijo) {
    // Bytes from 0x80 up fail whichever way char is signed: as negative numbers they are below
    // 0x20, as positive ones above 0x7E.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string Parametros::aplicar_secretos(NUB::nubLog* log) {
  std::string prefijo = leer(kPrefijoClave);
  if (!prefijo_valido(prefijo)) {
    if (log != nullptr) log->log(0, "ERROR: PREFIJO_CLAVE mal formado, se usa el valor por defecto\n");
    prefijo = st_wrk::kPrefijoClaveDefecto;
    // Writing the default back keeps the store in step with the prefix returned, so a later reader
    // does not get the malformed text.
    cfg_.set(seccion_.c_str(), kPrefijoClave, prefijo.c_str());
  }
  // The call both checks the text and installs it, so the refusal branch needs a second call to
  // install the default.
  if (!NUB::fijar_vector_aes(leer(kVectorAes))) {
    if (log != nullptr) log->log(0, "ERROR: VECTOR_AES mal formado, se usa el valor por defecto\n");
    NUB::fijar_vector_aes(NUB::kVectorAesDefecto);
    cfg_.set(seccion_.c_str(), kVectorAes, NUB::kVectorAesDefecto);
  }
  // The built-in values are fit for local tests only: a site that has not
  // set its own is told so at every start (by the setting's name only).
  if (log != nullptr) {
    // Compared after the repair above, so a malformed prefix produces both the error and this
    // notice.
    if (prefijo == st_wrk::kPrefijoClaveDefecto) {
      log->log(0, "AVISO: PREFIJO_CLAVE tiene el valor incorporado; use el acordado con el host\n");
    }
    // Read again from the store because the branch above may have replaced the value.
    if (leer(kVectorAes) == NUB::kVectorAesDefecto) {
      log->log(0, "AVISO: VECTOR_AES tiene el valor incorporado; use el acordado con el host\n");
    }
  }
  return prefijo;
}

std::vector<Parametros::Clave> Parametros::claves() {
  std::vector<Clave> lista;
  // Keeps one entry per name, found by comparing text. The tables with defaults go first, so
  // TIMEOUT enters with "30" and its later listing entry, which brings null, changes nothing.
  const auto agregar = [&lista](const char* nombre, const char* defecto) {
    for (Clave& c : lista) {
      if (std::strcmp(c.nombre, nombre) != 0) continue;
      if (c.defecto == nullptr) c.defecto = defecto;
      return;
    }
    lista.push_back(Clave{nombre, defecto});
  };
  for (const Defecto& d : kGlobales) agregar(d.clave, d.valor);
  for (const Defecto& d : kPorConexion) agregar(d.clave, d.valor);
  for (const Defecto& d : kFinales) agregar(d.clave, d.valor);
  for (const char* clave : kListaInicial) agregar(clave, nullptr);
  for (const Entrada& e : kListaConexion) agregar(e.nombre, nullptr);
  for (const char* clave : kListaFinal) agregar(clave, nullptr);
  agregar(kPrefijoClave, nullptr);
  agregar(kVectorAes, nullptr);
  return lista;
}

std::string Parametros::listado(const std::string& verinfo, size_t maximo) {
  TextoAcotado texto(maximo);
  // The heading's line ends without the trailing space the other entries
  // carry, so the version line starts with two spaces and the rest with three.
  texto.agregar("PARAMETROS [" + seccion_ + "] \n");
  texto.agregar("  VERSION=[" + verinfo + "] \n ");
  for (const char* clave : kListaInicial) texto.agregar(entrada(clave, en_vigor(clave)));
  const int conexiones = cfg_.get_int(seccion_.c_str(), "CONEXIONES");
  // Connections above 3 have no defaults, so their unset keys show as [0]. Testing lleno() ends
  // the loop after the block in which an entry was refused; otherwise a very large CONEXIONES
  // would keep reading the store for text that cannot be added. A count of 0 or less gives no
  // block.
  for (int n = 1; n <= conexiones && !texto.lleno(); ++n) {
    for (const Entrada& e : kListaConexion) {
      const std::string clave = e.por_conexion ? con_numero(e.nombre, n) : e.nombre;
      texto.agregar(entrada(clave, leer(clave)));
    }
  }
  for (const char* clave : kListaFinal) texto.agregar(entrada(clave, leer(clave)));
  return texto.texto();
}
