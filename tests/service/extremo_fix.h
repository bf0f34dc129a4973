// extremo_fix.h -- one end of a FIX 4.4 session played by QuickFIX for the
// tests: the market host's (an acceptor that answers each order with an
// execution report) or the client's (an initiator that sends orders).
// QuickFIX's own headers stay in extremo_fix.cpp, which is built as C++14:
// they declare throw(...) clauses, which C++17 removed.
#ifndef KOR_TESTS_SERVICE_EXTREMO_FIX_H
#define KOR_TESTS_SERVICE_EXTREMO_FIX_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace prueba {

// What one end has seen, taken at one moment.
struct CuentaFix {
  bool logon = false;                          // the session has logged on
  bool logout = false;                         // and logged out after that
  int enviados = 0;                            // messages sent, administrative and application ones
  int recibidos = 0;                           // messages received
  std::map<std::string, int> admin_recibidos;  // administrative messages received, by MsgType (35)
  // ClOrdID (11) and Text (58) of each application message received, in
  // arrival order: orders at the host's end, reports at the client's.
  std::vector<std::pair<std::string, std::string>> aplicacion;
  std::vector<std::string> otros;  // MsgType of application messages of any other type
  // The session's next MsgSeqNum to send and to receive, as cuenta() reads
  // them from the session; 0 in what esperar() shows, and once the engine
  // has stopped.
  int siguiente_emisor = 0;
  int siguiente_destino = 0;
};

class ExtremoFix {
 public:
  // The market host's end, comp id MERCADO: a QuickFIX acceptor on
  // 127.0.0.1:puerto. Each NewOrderSingle is answered, from within its
  // callback, by an ExecutionReport that carries its ClOrdID and Text.
  // QuickFIX's file log goes to `directorio`. Throws std::runtime_error when
  // it cannot listen.
  static std::unique_ptr<ExtremoFix> mercado(uint16_t puerto, const std::string& directorio);
  // The client's end, comp id CLIENTE: a QuickFIX initiator that connects to
  // 127.0.0.1:puerto, retrying every second until it can, and logs on.
  static std::unique_ptr<ExtremoFix> cliente(uint16_t puerto, const std::string& directorio);

  // Stops the engine; a session still logged on is logged out first.
  ~ExtremoFix();
  ExtremoFix(const ExtremoFix&) = delete;
  ExtremoFix& operator=(const ExtremoFix&) = delete;

  // A NewOrderSingle with these ClOrdID and Text; false when the session
  // cannot take it (not logged on).
  bool enviar_orden(const std::string& cl_ord_id, const std::string& texto);
  // Asks the session to log out; the logout completes when the other end has
  // answered.
  void logout();
  // Stops the engine (once); the session's numbers are no longer readable.
  void detener();

  CuentaFix cuenta() const;
  // Sleeps on a condition until `condicion` holds for the count, or returns
  // false after `segundos`.
  bool esperar(int segundos, const std::function<bool(const CuentaFix&)>& condicion) const;

 private:
  class Aplicacion;
  class Motor;

  ExtremoFix();

  std::unique_ptr<Aplicacion> aplicacion_;
  std::unique_ptr<Motor> motor_;
};

}  // namespace prueba

#endif  // KOR_TESTS_SERVICE_EXTREMO_FIX_H
