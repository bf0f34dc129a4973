// interface_escucha.h -- what a host writer asks of and tells the local
// listener of its connection, without knowing the listener's class.
#ifndef KOR_RECORDS_INTERFACE_ESCUCHA_H
#define KOR_RECORDS_INTERFACE_ESCUCHA_H

class interface_Writers;

class interface_escucha {
 public:
  // Opens the listening socket and registers it for accept events; 0 or -1.
  virtual int abrir() = 0;
  // Closes the listening socket; 0 or -1.
  virtual int close() = 0;
  // Clients accepted and not yet gone.
  virtual int conectados() = 0;
  // The listening socket was closed and has not been opened again.
  virtual bool escucha_cerrada() = 0;
  // The per-client writer `writer` has ended its session (called on its own
  // thread, as its last step): the client is counted off and the writer's
  // session is reaped once all its threads have ended.
  virtual void desconectar(interface_Writers* writer) = 0;
  // Deletes the sessions whose threads have all ended.
  virtual void recoger() = 0;
  // Which host address (1..3) the connection's start-up writer last
  // reached; per-client writers dial it first.
  virtual int host_alcanzado() = 0;
  virtual void set_host_alcanzado(int indice) = 0;
  virtual ~interface_escucha() = default;
};

#endif  // KOR_RECORDS_INTERFACE_ESCUCHA_H
