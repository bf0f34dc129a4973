// ConexionHost.cpp -- a host writer's connection: its start, the host
// addresses, the connection with its socket options, its shutdown and stop,
// the trading window and the loop's skeleton.
#include "host/ConexionHost.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include <ace/ACE.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Connector.h>

#include "platform/errores.h"
#include "platform/sockets.h"
#include "support/esperas.h"
#include "support/opciones_tcp.h"
#include "support/utilidades.h"

namespace {

const char kArchivoSesion[] = "DLV.id";
const int kLargoSesion = 10;
const int kPlazoColgar = 3;  // seconds a HANGUP waits for room in a queue
const int kTimeoutDefecto = 30;
const ACE_Time_Value kTramoConexion(0, 200000);  // how often a connection attempt looks at stop

}  // namespace

ConexionHost::ConexionHost(const char* base, bool fix, NUB::Com_TCP* com, int indice, st_wrk& estado,
                           const TiemposHost& tiempos)
    : Trazas(estado),
      com_(com),
      indice_(indice),
      tiempos_(tiempos),
      base_(base),
      fix_(fix),
      metricas_(Metricas::global().buscar(indice)) {
  std::snprintf(nombre_, sizeof nombre_, "%s", base_);
  std::snprintf(nro_sesion_, sizeof nro_sesion_, "%s", "0000000000");
}

ConexionHost::~ConexionHost() {
  wait();
  cerrar_stream();
  trazar(10, "%s::~%s=>delete com", nombre_, nombre_);
  com_.reset();
  trazar(10, "%s::~%s", nombre_, nombre_);
}

// ---------------------------------------------------------------------------
// Start and stop

int ConexionHost::iniciar() {
  trazar(10, "%s::iniciar()...", nombre_);
  std::snprintf(nombre_, sizeof nombre_, "%s%d", base_, id_.load());
  if (!fix_) leer_dlv_id();  // a Fix-kind session has no session number
  if (activate() == -1) {
    if (fix_) {
      trazar(0, "%s::iniciar()=>problemas iniciando thread", nombre_);
    } else {
      trazar(0, "%s::iniciar()=>ERROR problemas iniciando thread", nombre_);
    }
    return -1;
  }
  esperar_activacion();
  return 0;
}

// The session number of the last presentation answered: the first 10 bytes
// of "DLV.id" over "0000000000" (a shorter file leaves the rest at '0').
// Every writer of the standard kind reads it as it starts, so the start-up
// writer reports a missing or unreadable file at the agent's start.
void ConexionHost::leer_dlv_id() {
  const ACE_HANDLE fd = ACE_OS::open(kArchivoSesion, O_RDONLY | O_BINARY);
  if (fd == ACE_INVALID_HANDLE) {
    trazar(0, "%s::iniciar()=>ERROR:: apertura DLV.id %d", nombre_, errno);
    std::snprintf(nro_sesion_, sizeof nro_sesion_, "%s", "0000000000");
  } else {
    if (ACE_OS::read(fd, nro_sesion_, kLargoSesion) < 0)
      trazar(0, "%s::iniciar()=>ERROR:: lectura DLV.id %d", nombre_, errno);
    ACE_OS::close(fd);
  }
  nro_sesion_[kLargoSesion] = '\0';
}

int ConexionHost::close() {
  trazar(15, "%s::close()", nombre_);
  salir_ = true;
  activo_ = false;
  avisar_dormidos();
  return 0;
}

int ConexionHost::detener() {
  trazar(15, "%s::detener >>> %d\n", nombre_, static_cast<int>(thr_count()));
  desconectar();
  salir_ = true;
  avisar_dormidos();
  despertar_esperas();
  try {
    MbPtr mb = crear_estado(HANGUP);
    if (encolar_hangup(*msg_queue(), mb) == -1)
      trazar(10, "%s::detener()=> no es posible encolar thr_count()=%d\n", nombre_,
             static_cast<int>(thr_count()));
  } catch (const std::bad_alloc& e) {
    if (fix_) {
      trazar(0, "%s::detener() badalloc Error new Mb8 %s\n", nombre_, e.what());
    } else {
      trazar(0, "%s::detener() badalloc ERROR new Mb8 %s\n", nombre_, e.what());
    }
  }
  trazar(10, "%s::detener()=> wait de thr_count()=%d\n", nombre_, static_cast<int>(thr_count()));
  wait();
  trazar(10, "%s::detener()=> fin\n", nombre_);
  return fix_ ? 0 : -1;
}

// A HANGUP waits a few seconds for room, so that it follows what is queued
// before it; not once the agent stops, when nothing queued is wanted any
// more and every wait delays the stop.
int ConexionHost::encolar_hangup(Cola& cola, MbPtr& mb) {
  return encolar_atento(cola, mb, kPlazoColgar, [this] { return estado_.stop.load(); });
}

// ---------------------------------------------------------------------------
// Host addresses and the connection

int ConexionHost::set_host_address() {
  char clave_puerto[32];
  std::snprintf(clave_puerto, sizeof clave_puerto, "PORTTARGET_%d", indice_);
  char clave_ip[32];
  std::snprintf(clave_ip, sizeof clave_ip, "IP_KOR_%d", indice_ip_);
  ip_usado_ = indice_ip_;
  switch (indice_ip_) {
    case 1:
      trazar(10, "%s:: Ip principal es %s", nombre_, clave_ip);
      indice_ip_ = 2;
      break;
    case 2:
      trazar(10, "%s::Ip secundaria es %s", nombre_, clave_ip);
      indice_ip_ = 3;
      break;
    default:
      trazar(10, "%s::Ip Tercera es %s", nombre_, clave_ip);
      indice_ip_ = 1;
      break;
  }
  const std::string host = estado_.cfg.get(seccion_, clave_ip);
  const std::string puerto = estado_.cfg.get(seccion_, clave_puerto);
  dir_host_.set(puerto.c_str(), host.c_str(), "tcp");
  char texto[64] = {};
  dir_host_.get_host_addr(texto, sizeof texto);
  trazar(10, "%s::set_host_address=>dir_host=[%s:%d]\n", nombre_, texto, dir_host_.get_port_number());
  return 0;
}

int ConexionHost::conectar() {
  trazar(10, "%s::conectar()...", nombre_);
  if (fix_) {
    // The Fix kind refuses connections while the window is closed and goes
    // on; its start-up writer sleeps meanwhile.
    if (estado_.fuerahorario) return -1;
  } else if (fuera_de_ventana()) {
    estado_.fuerahorario = true;
    desconectar();
    salir_ = true;
    return -1;
  }
  if (!fix_ && estado_.stop) {
    salir_ = true;
    return -1;
  }
  set_host_address();
  ACE_SOCK_Stream nuevo;
  char direccion[64] = {};
  dir_host_.get_host_addr(direccion, sizeof direccion);
  if (intento_conexion(nuevo) == -1) {
    const std::string error = texto_errno_s();
    trazar(0, "%s::conectar()=>ERROR - host remoto no responde %s", nombre_, error.c_str());
    // The same failure with the connection and the address it was for.
    trazar(0, "ERROR: conexion %d IP_KOR_%d=%s:%d: host remoto no responde %s", indice_, ip_usado_, direccion,
           dir_host_.get_port_number(), error.c_str());
    ++fallidos_;
    if (metricas_ != nullptr) {
      metricas_->intento_host(ip_usado_, false);
      // Every address of the round has failed: the host is unreachable.
      if (fallidos_ >= 3) {
        metricas_->set_host_alcanzable(false);
        metricas_->set_direccion(0, std::string());
      }
    }
    trazar(300, "%s::conectar() RC=-1", nombre_);
    {
      std::lock_guard<std::mutex> guard(mtx_);
      if (stream_.get_handle() != ACE_INVALID_HANDLE) {
        stream_.close_reader();
        trazar(300, "%s::conectar() close_reader", nombre_);
        stream_.close_writer();
        trazar(300, "%s::conectar() close_writer", nombre_);
        stream_.close();
        trazar(300, "%s::conectar() close", nombre_);
      }
    }
    conectado_ = false;
    trazar(300, "%s::conectar() conectado.sesion false", nombre_);
    return -1;
  }
  const ACE_HANDLE handle = nuevo.get_handle();
  trazar(10, "%s::conectar()=>HANDLE=%d Port=%d\n", nombre_, plataforma::numero_handle(handle),
         dir_host_.get_port_number());
  ajustar_socket(handle);
  {
    // Published under the lock: detener may shut the stream down at any time
    // from another thread.
    std::lock_guard<std::mutex> guard(mtx_);
    if (stream_.get_handle() != ACE_INVALID_HANDLE) stream_.close();
    stream_.set_handle(handle);
  }
  nuevo.set_handle(ACE_INVALID_HANDLE);
  ACE_INET_Addr remota;
  stream_.get_remote_addr(remota);
  char texto[64] = {};
  remota.get_host_addr(texto, sizeof texto);
  trazar(10, "%s::conectar()=>conexion establecida REM-DIR=[%s:%d]\n", nombre_, texto,
         remota.get_port_number());
  if (metricas_ != nullptr) {
    metricas_->intento_host(ip_usado_, true);
    metricas_->set_host_alcanzable(true);
    metricas_->set_direccion(ip_usado_, std::string(direccion) + ":" + std::to_string(dir_host_.get_port_number()));
  }
  if (fallidos_ > 0) {
    trazar(0, "HOST ALCANZABLE conexion=%d IP_KOR_%d=%s:%d tras %d intentos fallidos", indice_, ip_usado_,
           direccion, dir_host_.get_port_number(), fallidos_);
    fallidos_ = 0;
  }
  com_->set_nombre(nombre_);
  com_->set_stream(&stream_);
  if (estado_.cfg.get_int(seccion_, "DEBUG_COMM") > 0) pasar_log_canal(true);
  conectado_ = true;
  return 0;
}

// One connection to dir_host into `nuevo`, bounded by TIMEOUT seconds and
// given up within a fraction of a second once stop (or salir) is set.
// Returns 0, or -1 with errno set and `nuevo` closed.
int ConexionHost::intento_conexion(ACE_SOCK_Stream& nuevo) {
  ACE_SOCK_Connector conector;
  ACE_Time_Value sin_espera = ACE_Time_Value::zero;
  if (conector.connect(nuevo, dir_host_, &sin_espera) == 0) return 0;
  if (!plataforma::es_bloqueo(errno) && errno != EINPROGRESS) {
    const int error = errno;
    nuevo.close();
    errno = error;
    return -1;
  }
  const int segundos = timeout_ > 0 ? timeout_ : kTimeoutDefecto;
  const ACE_Time_Value fin = ahora_monotono() + ACE_Time_Value(segundos);
  for (;;) {
    ACE_Time_Value tramo = kTramoConexion;
    if (ACE::handle_timed_complete(nuevo.get_handle(), &tramo) != ACE_INVALID_HANDLE) {
      nuevo.disable(ACE_NONBLOCK);
      return 0;
    }
    int error = errno;
    if (plataforma::es_limite_tiempo(error) || plataforma::es_bloqueo(error)) {
      if (estado_.stop || salir_) {
        error = ECANCELED;
      } else if (ahora_monotono() < fin) {
        continue;
      } else {
        error = ETIMEDOUT;
      }
    }
    nuevo.close();
    errno = error;
    return -1;
  }
}

void ConexionHost::ajustar_socket(ACE_HANDLE handle) {
  SetTcpOption(handle, "TCP_SNDBUF", seccion_, estado_);
  SetTcpOption(handle, "TCP_RCVBUF", seccion_, estado_);
  trazar(10, "%s::conectar()=>TCP_KEEPALIVE=%s\n", nombre_,
         estado_.cfg.get(seccion_, "TCP_KEEPALIVE").c_str());
  if (estado_.cfg.get_int(seccion_, "TCP_KEEPALIVE") != 0) SetKeepaliveOptions(handle, seccion_, estado_);
  static const struct {
    const char* opcion;
    const char* sin;
  } kOpciones[] = {
      {"TCP_NODELAY", "%s::conectar()=>sin TCP_NODELAY=%s\n"},
      {"TCP_KEEPIDLE", "%s::conectar()=>sin TCP_KEEPIDLE=%s\n"},
      {"TCP_KEEPINTVL", "%s::conectar()=>sin TCP_KEEPINTVL=%s\n"},
      {"TCP_KEEPCNT", "%s::conectar()=>sin TCP_KEEPCNT=%s\n"},
  };
  for (const auto& o : kOpciones) {
    if (estado_.cfg.get_int(seccion_, o.opcion) != 0) {
      SetTcpOption(handle, o.opcion, seccion_, estado_);
    } else {
      trazar(10, o.sin, nombre_, estado_.cfg.get(seccion_, o.opcion).c_str());
    }
  }
  if (fix_ || !traza(10)) return;
  trazar(10, "%s::conectar()=>SO_RCVBUF=%d\n", nombre_, leer_opcion(kOpcionRcvbuf, handle));
  trazar(10, "%s::conectar()=>SO_SNDBUF=%d\n", nombre_, leer_opcion(kOpcionSndbuf, handle));
}

// The channel traces into the agent's log: always, or only when DEBUG_COMM
// asks for it (the channel writes "LOGGING ON..." or "LOGGING OFF..." when
// that changes).
void ConexionHost::pasar_log_canal(bool siempre) {
  if (siempre || estado_.cfg.get_int(seccion_, "DEBUG_COMM") > 0) com_->set_log(log());
}

int ConexionHost::desconectar() {
  trazar(10, "%s::desconectar()...", nombre_);
  {
    std::lock_guard<std::mutex> guard(mtx_);
    trazar(300, "%s::desconectar()=>>mtx_aquire ...\n", nombre_);
    if (stream_.get_handle() != ACE_INVALID_HANDLE) {
      stream_.close_reader();
      trazar(300, "%s::desconectar()=>>close_reader ...\n", nombre_);
      stream_.close_writer();
      trazar(300, "%s::desconectar()=>>close_writer ...\n", nombre_);
    }
    conectado_ = false;
  }
  trazar(300, "%s::desconectar()=>>mtx release ...\n", nombre_);
  msg_queue()->deactivate();
  trazar(300, "%s::desconectar()=>>getMsgQueue()->deactivate() ...\n", nombre_);
  msg_queue()->pulse();
  trazar(300, "%s::desconectar()=>>getMsgQueue()->pulse() ...\n", nombre_);
  msg_queue()->activate();
  trazar(300, "%s::desconectar()=>>getMsgQueue()->activate() ...\n", nombre_);
  if (fix_) trazar(10, "%s::desconectar()=>bajando escuchas", nombre_);
  trazar(10, "%s::desconectar()=>FIN", nombre_);
  if (!fix_ && estado_.fuerahorario) {
    trazar(0, "WriterHost::desconectar...fuera de horario. Se reinicia\n");
    estado_.pedir_fin(-1);
  }
  al_desconectar();
  return 0;
}

// The stream is closed only here, on the writer's thread, once no reader
// reads it.
void ConexionHost::cerrar_stream() {
  std::lock_guard<std::mutex> guard(mtx_);
  if (stream_.get_handle() != ACE_INVALID_HANDLE) stream_.close();
}

// ---------------------------------------------------------------------------
// The loop

int ConexionHost::svc() {
  arrancar();
  Paso paso = Paso::seguir;
  while (activo_ && paso == Paso::seguir) paso = pasada();
  if (paso == Paso::salir) salida();
  terminar();
  return fix_ ? 0 : -1;
}

void ConexionHost::arrancar() {
  trazar(10, "%s::svc()\n", nombre_);
  aplicar_marcas(*msg_queue(), nombre_, seccion_, estado_);
  timeout_ = estado_.cfg.get_int(seccion_, "TIMEOUT");
  activo_ = true;
  esperar_activacion();
  leer_ventana();
}

void ConexionHost::leer_ventana() {
  horario_ = Horario::leer(estado_.cfg, seccion_);
  trazar(10, "%s::svc() desde-hasta [%d-%d]...", nombre_, horario_.desde(), horario_.hasta());
}

bool ConexionHost::fuera_de_ventana() const { return !horario_.abierto(tiempos_.hora()); }

void ConexionHost::anotar_fuera_de_horario() {
  trazar(300, "%s::svc()=>timenow ..%d\n", nombre_, static_cast<int>(tiempos_.hora()));
  trazar(10, "%s::svc()=>fuera del horario\n", nombre_);
  estado_.fuerahorario = true;
}

// The leaving path: what is still queued is released unsent, so that none of
// it reaches a later session.
void ConexionHost::salida() {
  trazar(300, "%s::svc()=>>salir...\n", nombre_);
  trazar(10, "%s::svc=>MENSAJES PENDIENTES =%d\n", nombre_, static_cast<int>(msg_queue()->message_count()));
  msg_queue()->flush();
  trazar(300, "%s::svc()=>>flush...\n", nombre_);
}

bool ConexionHost::dormir_atento(const ACE_Time_Value& espera) {
  return dormir(espera, [this] { return estado_.stop.load() || salir_.load(); });
}
