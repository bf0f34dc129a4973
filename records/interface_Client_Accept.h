// interface_Client_Accept.h -- how the control task starts and closes a
// listener without knowing its kind.
#ifndef KOR_RECORDS_INTERFACE_CLIENT_ACCEPT_H
#define KOR_RECORDS_INTERFACE_CLIENT_ACCEPT_H

class interface_Client_Accept {
 public:
  // Closes the listening socket; 0 or -1.
  virtual int close() = 0;
  // Sets up the listening address; 0.
  virtual int iniciar() = 0;
  // Ends every client session of the connection and waits for their tasks:
  // the agent's shutdown, after the listener is closed.
  virtual void terminar_sesiones() = 0;
  virtual ~interface_Client_Accept() = default;
};

#endif  // KOR_RECORDS_INTERFACE_CLIENT_ACCEPT_H
