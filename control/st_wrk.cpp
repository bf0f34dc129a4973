// st_wrk.cpp -- the shared agent state.
#include "control/st_wrk.h"

#include <cstring>
#include <utility>

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_time.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Singleton.h>

#include "support/esperas.h"
#include "support/utilidades.h"

// Holds the state that the agent's tasks share: a clock snapshot, descriptive texts, the log
// pointer, the stop request and two installable hooks. Texts and clock go in and out as copies
// under one mutex, so callers never hold references into the buffers. Each hook has its own mutex
// and runs while it is held.
const char st_wrk::kPrefijoClaveDefecto[] = "KORSESION";

st_wrk::st_wrk() {
  set_prefijo_clave(kPrefijoClaveDefecto);
  actualizar_reloj();
}

st_wrk::~st_wrk() {
  if (log != nullptr) {
    log->log(0, "CERRANDO LOG");
    NUB::nubLog* cerrar = log;
    // Cleared before the delete, so code that checks this pointer while the log is being destroyed
    // finds null.
    log = nullptr;
    delete cerrar;
  }
}

st_wrk& st_wrk::instancia() { return *ACE_Singleton<st_wrk, ACE_Recursive_Thread_Mutex>::instance(); }

void st_wrk::actualizar_reloj() {
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  const time_t segundos = ahora.sec();
  struct tm t;
  hora_local(segundos, &t);
  std::lock_guard<std::mutex> guard(lock_);
  reloj_.dia = t.tm_mday;
  reloj_.mes = t.tm_mon + 1;
  reloj_.anio = t.tm_year + 1900;
  reloj_.hora = t.tm_hour;
  reloj_.minuto = t.tm_min;
  reloj_.segundo = t.tm_sec;
  reloj_.microsegundos = static_cast<long>(ahora.usec());
  reloj_.dia_semana = t.tm_wday;
  // Packed decimals: 5 March 2024, 09:07:03 gives fecha 20240305 and hhmmss 90703, without a
  // leading zero.
  reloj_.fecha = reloj_.anio * 10000 + reloj_.mes * 100 + reloj_.dia;
  reloj_.hhmmss = reloj_.hora * 10000 + reloj_.minuto * 100 + reloj_.segundo;
  reloj_.milisegundos = static_cast<int>(reloj_.microsegundos / 1000);
}

Reloj st_wrk::reloj() {
  std::lock_guard<std::mutex> guard(lock_);
  return reloj_;
}

void st_wrk::set_log(NUB::nubLog* nuevo) {
  log = nuevo;
  if (nuevo == nullptr) return;
  // The callback takes lock_ through parametros(), so nothing may write to the log while holding
  // lock_.
  nuevo->set_cabecera([this] { return NUB::nubLog::Cabecera{build_fecha_, build_hora_, parametros()}; });
}

template <size_t N>
void st_wrk::fijar(char (&destino)[N], const std::string& texto) {
  std::lock_guard<std::mutex> guard(lock_);
  // Longer text is cut to leave room for the terminator: the 10-byte prefix buffer keeps 9
  // characters.
  const size_t largo = texto.size() < N - 1 ? texto.size() : N - 1;
  std::memcpy(destino, texto.data(), largo);
  destino[largo] = '\0';
}

template <size_t N>
std::string st_wrk::leer(const char (&origen)[N]) const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::string(origen);
}

void st_wrk::set_verinfo(const std::string& texto) { fijar(verinfo_, texto); }
void st_wrk::set_nombre_programa(const std::string& texto) { fijar(nombre_programa_, texto); }
void st_wrk::set_nombre_servicio(const std::string& texto) { fijar(nombre_servicio_, texto); }
void st_wrk::set_parametros(const std::string& texto) { fijar(parametros_, texto); }
void st_wrk::set_prefijo_clave(const std::string& prefijo) { fijar(prefijo_clave_, prefijo); }

std::string st_wrk::verinfo() const { return leer(verinfo_); }
std::string st_wrk::nombre_programa() const { return leer(nombre_programa_); }
std::string st_wrk::nombre_servicio() const { return leer(nombre_servicio_); }
std::string st_wrk::parametros() const { return leer(parametros_); }
std::string st_wrk::prefijo_clave() const { return leer(prefijo_clave_); }

void st_wrk::set_build(const char* fecha, const char* hora) {
  // Only the pointers are kept, so both strings must outlive this object.
  build_fecha_ = fecha != nullptr ? fecha : "";
  build_hora_ = hora != nullptr ? hora : "";
}

void st_wrk::pedir_fin(int codigo) {
  bool esperado = false;
  // Only the first caller wins the exchange: after pedir_fin(-1), pedir_fin(5) leaves -1 but still
  // repeats the wake-ups below.
  if (fin_pedido_.compare_exchange_strong(esperado, true)) codigo_salida_.store(codigo);
  // Set before the wake-ups, so that a sleeper rechecking its condition sees the stop.
  stop = true;
  avisar_dormidos();
  std::lock_guard<std::mutex> guard(lock_despertar_);
  // Runs under the lock, so clearing the hook waits for a running call; the hook must not call
  // pedir_fin or set_despertar itself.
  if (despertar_) despertar_();
}

void st_wrk::contar_sesion(bool alta) {
  std::lock_guard<std::mutex> guard(lock_contador_);
  if (contador_) contador_(alta);
}

void st_wrk::set_contador_sesiones(std::function<void(bool)> contar) {
  std::lock_guard<std::mutex> guard(lock_contador_);
  contador_ = std::move(contar);
}

void st_wrk::set_despertar(std::function<void()> despertar) {
  std::lock_guard<std::mutex> guard(lock_despertar_);
  despertar_ = std::move(despertar);
}
