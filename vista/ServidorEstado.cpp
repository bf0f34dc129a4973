// ServidorEstado.cpp -- the live view served over HTTP with cpp-httplib.
//
// cpp-httplib parses, routes and writes; what it reads comes through a
// stream of ours (FlujoAcotado) rather than its own socket stream, whose
// line reader would take a request line or a header of any length, and
// whose waits, per read, let a client that trickles bytes hold a thread
// for as long as it likes. Ours gives a request kCabezaMaxima bytes and a
// few seconds in all, and gives up at once when the server stops.
#include <httplib.h>

#include "vista/ServidorEstado.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <ace/ACE.h>
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include "platform/errores.h"
#include "platform/escucha.h"
#include "platform/sockets.h"
#include "records/Metricas.h"
#include "support/utilidades.h"
#include "vista/Paginas.h"

namespace vista {

namespace {

using Reloj = std::chrono::steady_clock;

// Set on the accepting thread while it turns a connection away: the pool
// and its waiting room are full.
thread_local bool t_rechazar = false;

const char kOcupado[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
    "Connection: close\r\n\r\nbusy\n";

const char kGrande[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n"
    "Connection: close\r\n\r\nrequest too large\n";

// A fixed pool of threads with a bounded waiting room. A connection that
// finds every thread busy and the room full (counted together, whether or
// not a thread has yet taken what was handed to it) is not kept: its task
// runs at once on the accepting thread, which answers 503 and closes it
// (t_rechazar), so that no number of connections makes the server hold
// more than `hilos` + `tope` of them. A task cannot simply be dropped: it
// owns its connection's socket, which only it can close.
class ColaAcotada : public httplib::TaskQueue {
 public:
  ColaAcotada(int hilos, size_t tope) : tope_(tope) {
    for (int i = 0; i < hilos; ++i) hilos_.emplace_back([this] { trabajar(); });
  }
  ColaAcotada(const ColaAcotada&) = delete;
  ColaAcotada& operator=(const ColaAcotada&) = delete;

  void enqueue(std::function<void()> tarea) override {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      if (!cerrada_ && tareas_.size() + en_curso_ < hilos_.size() + tope_) {
        tareas_.push_back(std::move(tarea));
        cambio_.notify_one();
        return;
      }
    }
    t_rechazar = true;
    tarea();
    t_rechazar = false;
  }

  // Every task still waiting runs (the server has stopped: each only closes
  // its connection), then the threads end.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      cerrada_ = true;
    }
    cambio_.notify_all();
    for (auto& h : hilos_) h.join();
  }

 private:
  void trabajar() {
    for (;;) {
      std::function<void()> tarea;
      {
        std::unique_lock<std::mutex> lock(mtx_);
        while (!cerrada_ && tareas_.empty()) cambio_.wait(lock);
        if (tareas_.empty()) return;
        tarea = std::move(tareas_.front());
        tareas_.pop_front();
        ++en_curso_;
      }
      tarea();
      std::lock_guard<std::mutex> lock(mtx_);
      --en_curso_;
    }
  }

  const size_t tope_;
  std::mutex mtx_;
  std::condition_variable cambio_;
  std::deque<std::function<void()>> tareas_;  // guarded by mtx_
  size_t en_curso_ = 0;                       // tasks running; guarded by mtx_
  bool cerrada_ = false;                      // guarded by mtx_
  std::vector<std::thread> hilos_;            // made by the constructor, never changed until shutdown
};

// One connection's bytes, within limits: each request gets at most
// kCabezaMaxima bytes and segundos_peticion seconds, from its first byte
// to the end of its answer; every wait is cut when `parar` says so.
class FlujoAcotado : public httplib::Stream {
 public:
  FlujoAcotado(ACE_HANDLE handle, socket_t socket, int segundos, std::function<bool()> parar)
      : handle_(handle), socket_(socket), segundos_(segundos), parar_(std::move(parar)) {}

  // Waits at most `segundos` for the next request's first byte; true when
  // something came (perhaps the end of the connection, which the next read
  // tells).
  bool esperar_peticion(int segundos) {
    if (inicio_ < fin_) return true;
    return esperar_lectura(Reloj::now() + std::chrono::seconds(segundos));
  }

  // The limits start anew for the next request. Bytes already read ahead
  // count towards it.
  void nueva_peticion() {
    restantes_ = ServidorEstado::kCabezaMaxima - (fin_ - inicio_);
    plazo_ = Reloj::now() + std::chrono::seconds(segundos_);
  }

  bool is_readable() const override { return inicio_ < fin_ || esperar_lectura(plazo_); }
  bool is_writable() const override { return Reloj::now() < plazo_ && !parar_(); }

  ssize_t read(char* destino, size_t largo) override {
    if (inicio_ == fin_ && llenar() <= 0) return inicio_ == fin_ && cerrada_ ? 0 : -1;
    const size_t n = std::min(largo, fin_ - inicio_);
    std::copy(buffer_ + inicio_, buffer_ + inicio_ + n, destino);
    inicio_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* datos, size_t largo) override {
    // Past its size, a request gets our answer (responder_grande), not
    // the one cpp-httplib would write for a head it could not read.
    if (excedida_) return -1;
    return escribir(datos, largo);
  }

  // The answer to a request past its size, then the lingering close.
  void responder_grande() {
    escribir(kGrande, sizeof kGrande - 1);
    descartar();
  }

  ssize_t escribir(const char* datos, size_t largo) {
    const auto queda = plazo_ - Reloj::now();
    if (queda <= Reloj::duration::zero()) return -1;
    const ACE_Time_Value limite(std::chrono::duration_cast<std::chrono::microseconds>(queda));
    size_t hechos = 0;
    if (plataforma::enviar_todo(handle_, datos, largo, &hechos, &limite, parar_) != 0) return -1;
    return static_cast<ssize_t>(largo);
  }

  void get_remote_ip_and_port(std::string& ip, int& puerto) const override { direccion(true, ip, puerto); }
  void get_local_ip_and_port(std::string& ip, int& puerto) const override { direccion(false, ip, puerto); }
  socket_t socket() const override { return socket_; }
  // A request went past kCabezaMaxima bytes.
  bool excedida() const { return excedida_; }

  // Ends the sending side and reads what the client still sends, for a
  // moment and a few bytes at most: a close with unread bytes would reset
  // the connection and lose the answer just sent.
  void descartar() {
    ACE_OS::shutdown(handle_, ACE_SHUTDOWN_WRITE);
    plazo_ = Reloj::now() + std::chrono::milliseconds(500);
    for (size_t leidos = 0; leidos < 16 * ServidorEstado::kCabezaMaxima;) {
      inicio_ = fin_ = 0;
      restantes_ = sizeof buffer_;
      if (llenar() <= 0) break;
      leidos += fin_;
    }
  }

 private:
  // Reads what the socket holds into the empty buffer, within the
  // request's bytes and time. Returns the bytes read, 0 at the end of the
  // connection (cerrada_), -1 past a limit or on an error.
  ssize_t llenar() {
    inicio_ = fin_ = 0;
    if (restantes_ == 0) {
      excedida_ = true;
      return -1;
    }
    for (;;) {
      if (!esperar_lectura(plazo_)) return -1;
      const ssize_t n = plataforma::recibir_sin_esperar(handle_, buffer_, std::min(sizeof buffer_, restantes_));
      if (n > 0) {
        fin_ = static_cast<size_t>(n);
        restantes_ -= fin_;
        return n;
      }
      if (n == 0) {
        cerrada_ = true;
        return 0;
      }
      if (!plataforma::es_bloqueo(errno) && !plataforma::es_interrupcion(errno)) return -1;
    }
  }

  // Waits until the socket can be read, `plazo` passes or `parar` says so,
  // asking `parar` every tenth of a second.
  bool esperar_lectura(Reloj::time_point plazo) const {
    for (;;) {
      if (parar_()) return false;
      const auto queda = plazo - Reloj::now();
      if (queda <= Reloj::duration::zero()) return false;
      ACE_Time_Value espera(0, 100000);
      if (queda < std::chrono::milliseconds(100)) {
        espera = ACE_Time_Value(std::chrono::duration_cast<std::chrono::microseconds>(queda));
      }
      const int r = ACE::handle_read_ready(handle_, &espera);
      if (r > 0) return true;
      if (r < 0 && !plataforma::es_limite_tiempo(errno) && !plataforma::es_interrupcion(errno)) return false;
    }
  }

  void direccion(bool remota, std::string& ip, int& puerto) const {
    ACE_SOCK_Stream s;
    s.set_handle(handle_);
    ACE_INET_Addr a;
    const int r = remota ? s.get_remote_addr(a) : s.get_local_addr(a);
    s.set_handle(ACE_INVALID_HANDLE);  // not ours to close
    char texto[64] = "";
    if (r == 0) a.get_host_addr(texto, sizeof texto);
    ip = texto;
    puerto = r == 0 ? a.get_port_number() : 0;
  }

  const ACE_HANDLE handle_;
  const socket_t socket_;
  const int segundos_;
  const std::function<bool()> parar_;
  char buffer_[4096];
  size_t inicio_ = 0;
  size_t fin_ = 0;
  size_t restantes_ = 0;
  bool cerrada_ = false;
  bool excedida_ = false;
  Reloj::time_point plazo_ = Reloj::now();
};

}  // namespace

// cpp-httplib's server with our own handling of each accepted connection:
// process_and_close_socket is the virtual through which its accepting loop
// hands every connection to the pool, and its process_request (protected)
// serves one request from any stream.
class ServidorHttp : public httplib::Server {
 public:
  explicit ServidorHttp(const ServidorEstado::Limites& limites) : limites_(limites) {}

  bool parado() const { return svr_sock_ == INVALID_SOCKET; }

 private:
  // Called by the pool for every accepted connection (or by the accepting
  // thread, to turn it away).
  bool process_and_close_socket(socket_t socket) override {
    const ACE_HANDLE handle = (ACE_HANDLE)socket;  // NOLINT: a descriptor on POSIX, a SOCKET on Windows
    bool resultado = false;
    if (t_rechazar) {
      plataforma::enviar_sin_esperar(handle, kOcupado, sizeof kOcupado - 1);
    } else {
      FlujoAcotado flujo(handle, socket, limites_.segundos_peticion, [this] { return parado(); });
      int espera = limites_.segundos_peticion;
      for (size_t quedan = limites_.peticiones; quedan > 0 && !parado(); --quedan) {
        if (!flujo.esperar_peticion(espera)) break;
        flujo.nueva_peticion();
        bool cerrada = false;
        resultado = process_request(flujo, quedan == 1, cerrada, nullptr);
        if (!resultado && flujo.excedida()) flujo.responder_grande();
        if (!resultado || cerrada) break;
        espera = limites_.segundos_entre;
      }
    }
    ACE_OS::shutdown(handle, ACE_SHUTDOWN_BOTH);
    ACE_OS::closesocket(handle);
    return resultado;
  }

  const ServidorEstado::Limites limites_;
};

namespace {

const char kTipoTexto[] = "text/plain; charset=utf-8";

void responder(httplib::Response& res, int estado, const std::string& cuerpo, const char* tipo = kTipoTexto) {
  res.status = estado;
  res.set_content(cuerpo, tipo);
}

std::string texto_estado_http(int estado) {
  switch (estado) {
    case 400: return "bad request\n";
    case 404: return "not found\n";
    case 413: return "request body not accepted\n";
    case 414: return "request line too long\n";
    default: return "error " + std::to_string(estado) + "\n";
  }
}

}  // namespace

ServidorEstado::ServidorEstado(const Metricas& metricas) : ServidorEstado(metricas, Limites()) {}

ServidorEstado::ServidorEstado(const Metricas& metricas, const Limites& limites)
    : metricas_(metricas), limites_(limites), http_(new ServidorHttp(limites)) {
  httplib::Server& s = *http_;
  const Limites l = limites_;
  s.new_task_queue = [l] { return new ColaAcotada(l.hilos, l.pendientes); };
  s.set_read_timeout(l.segundos_peticion);
  s.set_write_timeout(l.segundos_peticion);
  s.set_keep_alive_max_count(l.peticiones);
  s.set_keep_alive_timeout(l.segundos_entre);
  s.set_payload_max_length(0);  // GET only: no request has a body
  // In place of cpp-httplib's own options, which on Linux include port
  // sharing (SO_REUSEPORT): a second agent would then bind the same port
  // and take half of the scrapes, where it must fail to start its view.
  s.set_socket_options([](socket_t socket) { plataforma::reservar_direccion((ACE_HANDLE)socket); });  // NOLINT
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      responder(res, 405, "method not allowed\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Asked before any body is read: a GET has none to give.
    if (req.has_header("Transfer-Encoding") || req.get_header_value<uint64_t>("Content-Length") > 0) {
      responder(res, 413, "a request body is not accepted\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) responder(res, res.status, texto_estado_http(res.status));
  });
  const Metricas* m = &metricas_;
  s.Get("/metrics", [m](const httplib::Request&, httplib::Response& res) {
    responder(res, 200, texto_metricas(tomar(*m)), "text/plain; version=0.0.4; charset=utf-8");
  });
  s.Get("/status", [m](const httplib::Request&, httplib::Response& res) {
    responder(res, 200, pagina_estado(tomar(*m)), "text/html; charset=utf-8");
  });
  s.Get("/status\\.json", [m](const httplib::Request&, httplib::Response& res) {
    responder(res, 200, json_estado(tomar(*m)), "application/json");
  });
  s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/status"); });
  const uint64_t latido = l.latido_ns;
  s.Get("/healthz", [m, latido](const httplib::Request&, httplib::Response& res) {
    const uint64_t visto = m->latido_control_ns();
    const uint64_t ahora = reloj_ns();
    if (visto != 0 && ahora >= visto && ahora - visto <= latido) {
      responder(res, 200, "ok\n");
    } else {
      responder(res, 503, "the control task's event loop does not answer\n");
    }
  });
  s.Get("/readyz", [m](const httplib::Request&, httplib::Response& res) {
    const std::string motivo = m->motivo_no_listo();
    if (motivo.empty()) {
      responder(res, 200, "ready\n");
    } else {
      responder(res, 503, motivo + "\n");
    }
  });
}

ServidorEstado::~ServidorEstado() { detener(); }

int ServidorEstado::iniciar(const std::string& direccion, int puerto, std::string* error) {
  errno = 0;
  int enlazado = puerto;
  if (puerto == 0) {
    enlazado = http_->bind_to_any_port(direccion);
  } else if (!http_->bind_to_port(direccion, puerto)) {
    enlazado = -1;
  }
  if (enlazado <= 0) {
    if (error != nullptr) *error = texto_errno_s();
    return -1;
  }
  puerto_ = enlazado;
  ServidorHttp* http = http_.get();
  hilo_ = std::thread([http] { http->listen_after_bind(); });
  return 0;
}

void ServidorEstado::detener() {
  if (!hilo_.joinable()) return;
  http_->stop();
  hilo_.join();
}

}  // namespace vista
