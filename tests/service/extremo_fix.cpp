// extremo_fix.cpp -- the QuickFIX engines behind ExtremoFix.
#include "service/extremo_fix.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <quickfix/Application.h>
#include <quickfix/FileLog.h>
#include <quickfix/MessageStore.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/ThreadedSocketAcceptor.h>
#include <quickfix/ThreadedSocketInitiator.h>
#include <quickfix/Utility.h>
#include <quickfix/fix44/ExecutionReport.h>
#include <quickfix/fix44/NewOrderSingle.h>

// QuickFIX 1.15 has no setting for the address its acceptor listens on: its
// socket server asks this function of the library for the listener, and the
// library's own one binds every address of the machine. The library calls it
// through its dynamic link table, so this definition in the test program
// takes its place, and the test's market host listens on loopback only (the
// test checks the listener's address, should this ever stop being called).
int FIX::socket_createAcceptor(int port, bool reuse) {
  const int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h < 0) return -1;
  if (reuse) {
    const int uno = 1;
    ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  }
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_port = htons(static_cast<uint16_t>(port));
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(h, reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) != 0 ||
      ::listen(h, SOMAXCONN) != 0) {
    ::close(h);
    return -1;
  }
  return h;
}

namespace prueba {
namespace {

const char kVersion[] = "FIX.4.4";
const char kMercado[] = "MERCADO";
const char kCliente[] = "CLIENTE";

// A field's value, or empty when the message lacks it.
std::string campo(const FIX::FieldMap& mensaje, int tag) {
  return mensaje.isSetField(tag) ? mensaje.getField(tag) : std::string();
}

std::string tipo(const FIX::Message& mensaje) { return campo(mensaje.getHeader(), FIX::FIELD::MsgType); }

// What both ends share; the session's own section adds the comp ids, the
// port and the role.
FIX::Dictionary ajustes_comunes() {
  FIX::Dictionary d;
  d.setString("BeginString", kVersion);
  // The same start and end: the session is never out of its hours.
  d.setString("StartTime", "00:00:00");
  d.setString("EndTime", "00:00:00");
  d.setInt("HeartBtInt", 30);
  d.setBool("UseDataDictionary", false);
  d.setInt("LogonTimeout", 10);
  d.setInt("LogoutTimeout", 10);
  return d;
}

}  // namespace

// The callbacks of one end. QuickFIX calls them on its own threads while it
// holds the session's lock: nothing here calls into the session while
// holding mtx_, and the test's calls into the session never hold it either.
class ExtremoFix::Aplicacion : public FIX::Application {
 public:
  explicit Aplicacion(bool mercado) : mercado_(mercado) {}

  void onCreate(const FIX::SessionID&) override {}
  void onLogon(const FIX::SessionID&) override {
    cambiar([](CuentaFix& c) { c.logon = true; });
  }
  void onLogout(const FIX::SessionID&) override {
    cambiar([](CuentaFix& c) { c.logout = c.logon; });
  }
  void toAdmin(FIX::Message&, const FIX::SessionID&) override {
    cambiar([](CuentaFix& c) { ++c.enviados; });
  }
  // noexcept is stricter than the throw(...) clauses of
  // QuickFIX's declarations, which an overrider may not loosen, and keeps
  // their deprecated form out of this file.
  void toApp(FIX::Message&, const FIX::SessionID&) noexcept override {
    cambiar([](CuentaFix& c) { ++c.enviados; });
  }
  void fromAdmin(const FIX::Message& mensaje, const FIX::SessionID&) noexcept override {
    const std::string t = tipo(mensaje);
    cambiar([&t](CuentaFix& c) {
      ++c.recibidos;
      ++c.admin_recibidos[t];
    });
  }
  void fromApp(const FIX::Message& mensaje, const FIX::SessionID& sesion) noexcept override {
    const std::string t = tipo(mensaje);
    const std::string cl_ord_id = campo(mensaje, FIX::FIELD::ClOrdID);
    const std::string texto = campo(mensaje, FIX::FIELD::Text);
    const bool esperado = t == (mercado_ ? "D" : "8");
    int numero = 0;
    cambiar([&](CuentaFix& c) {
      ++c.recibidos;
      if (esperado) {
        c.aplicacion.emplace_back(cl_ord_id, texto);
      } else {
        c.otros.push_back(t);
      }
      numero = static_cast<int>(c.aplicacion.size());
    });
    if (mercado_ && esperado) responder(cl_ord_id, texto, numero, sesion);
  }

  CuentaFix cuenta() const {
    std::lock_guard<std::mutex> l(mtx_);
    return cuenta_;
  }

  bool esperar(int segundos, const std::function<bool(const CuentaFix&)>& condicion) const {
    std::unique_lock<std::mutex> l(mtx_);
    return cambio_.wait_for(l, std::chrono::seconds(segundos), [&] { return condicion(cuenta_); });
  }

 private:
  template <class Cambio>
  void cambiar(Cambio cambio) {
    {
      std::lock_guard<std::mutex> l(mtx_);
      cambio(cuenta_);
    }
    cambio_.notify_all();
  }

  // The host's answer to the order numbered `numero`, sent from within the
  // order's callback (QuickFIX's session lock is recursive).
  static void responder(const std::string& cl_ord_id, const std::string& texto, int numero,
                        const FIX::SessionID& sesion) {
    FIX44::ExecutionReport reporte(
        FIX::OrderID("O" + std::to_string(numero)), FIX::ExecID("E" + std::to_string(numero)),
        FIX::ExecType(FIX::ExecType_NEW), FIX::OrdStatus(FIX::OrdStatus_NEW), FIX::Side(FIX::Side_BUY),
        FIX::LeavesQty(100), FIX::CumQty(0), FIX::AvgPx(0));
    reporte.set(FIX::ClOrdID(cl_ord_id));
    reporte.set(FIX::Symbol("KOR"));
    reporte.set(FIX::Text(texto));
    try {
      FIX::Session::sendToTarget(reporte, sesion);
    } catch (const FIX::SessionNotFound&) {
      // The session has gone: the client's count of reports shows the loss.
    }
  }

  const bool mercado_;
  mutable std::mutex mtx_;
  mutable std::condition_variable cambio_;
  CuentaFix cuenta_;  // guarded by mtx_
};

// The engine of one end and what it is made of; QuickFIX keeps references to
// the settings, the store factory and the log factory.
class ExtremoFix::Motor {
 public:
  Motor(bool mercado, uint16_t puerto, const std::string& directorio, FIX::Application& aplicacion)
      : sesion_(kVersion, mercado ? kMercado : kCliente, mercado ? kCliente : kMercado),
        registro_(directorio) {
    FIX::Dictionary sesion = ajustes_comunes();
    if (mercado) {
      sesion.setString("ConnectionType", "acceptor");
      sesion.setInt("SocketAcceptPort", puerto);
      sesion.setBool("SocketReuseAddress", true);
    } else {
      sesion.setString("ConnectionType", "initiator");
      sesion.setString("SocketConnectHost", "127.0.0.1");
      sesion.setInt("SocketConnectPort", puerto);
      sesion.setInt("ReconnectInterval", 1);
    }
    try {
      ajustes_.set(sesion_, sesion);
      if (mercado) {
        aceptador_.reset(new FIX::ThreadedSocketAcceptor(aplicacion, almacen_, ajustes_, registro_));
        aceptador_->start();
      } else {
        iniciador_.reset(new FIX::ThreadedSocketInitiator(aplicacion, almacen_, ajustes_, registro_));
        iniciador_->start();
      }
    } catch (const FIX::Exception& e) {
      throw std::runtime_error(std::string("QuickFIX: ") + e.what());
    }
  }

  ~Motor() { detener(); }

  void detener() {
    if (aceptador_) aceptador_->stop();
    if (iniciador_) iniciador_->stop();
    aceptador_.reset();
    iniciador_.reset();
  }

  // The session while the engine runs, or null.
  FIX::Session* sesion() const {
    return aceptador_ || iniciador_ ? FIX::Session::lookupSession(sesion_) : nullptr;
  }
  const FIX::SessionID& id() const { return sesion_; }

 private:
  const FIX::SessionID sesion_;
  FIX::SessionSettings ajustes_;
  FIX::MemoryStoreFactory almacen_;
  FIX::FileLogFactory registro_;
  std::unique_ptr<FIX::ThreadedSocketAcceptor> aceptador_;
  std::unique_ptr<FIX::ThreadedSocketInitiator> iniciador_;
};

ExtremoFix::ExtremoFix() = default;

ExtremoFix::~ExtremoFix() { detener(); }

std::unique_ptr<ExtremoFix> ExtremoFix::mercado(uint16_t puerto, const std::string& directorio) {
  std::unique_ptr<ExtremoFix> e(new ExtremoFix);
  e->aplicacion_.reset(new Aplicacion(true));
  e->motor_.reset(new Motor(true, puerto, directorio, *e->aplicacion_));
  return e;
}

std::unique_ptr<ExtremoFix> ExtremoFix::cliente(uint16_t puerto, const std::string& directorio) {
  std::unique_ptr<ExtremoFix> e(new ExtremoFix);
  e->aplicacion_.reset(new Aplicacion(false));
  e->motor_.reset(new Motor(false, puerto, directorio, *e->aplicacion_));
  return e;
}

bool ExtremoFix::enviar_orden(const std::string& cl_ord_id, const std::string& texto) {
  FIX::Session* sesion = motor_ ? motor_->sesion() : nullptr;
  if (sesion == nullptr || !sesion->isLoggedOn()) return false;
  FIX44::NewOrderSingle orden(FIX::ClOrdID(cl_ord_id), FIX::Side(FIX::Side_BUY), FIX::TransactTime(),
                              FIX::OrdType(FIX::OrdType_LIMIT));
  orden.set(FIX::Symbol("KOR"));
  orden.set(FIX::OrderQty(100));
  orden.set(FIX::Price(10.5));
  orden.set(FIX::Text(texto));
  try {
    return FIX::Session::sendToTarget(orden, motor_->id());
  } catch (const FIX::SessionNotFound&) {
    return false;
  }
}

void ExtremoFix::logout() {
  if (FIX::Session* sesion = motor_ ? motor_->sesion() : nullptr) sesion->logout("fin de la prueba");
}

void ExtremoFix::detener() {
  if (motor_) motor_->detener();
}

CuentaFix ExtremoFix::cuenta() const {
  CuentaFix c = aplicacion_->cuenta();
  if (FIX::Session* sesion = motor_ ? motor_->sesion() : nullptr) {
    c.siguiente_emisor = sesion->getExpectedSenderNum();
    c.siguiente_destino = sesion->getExpectedTargetNum();
  }
  return c;
}

bool ExtremoFix::esperar(int segundos, const std::function<bool(const CuentaFix&)>& condicion) const {
  return aplicacion_->esperar(segundos, condicion);
}

}  // namespace prueba
