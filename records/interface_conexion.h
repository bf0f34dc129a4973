// interface_conexion.h -- what the local side may ask of and tell the host
// writer of its connection, without knowing its class.
#ifndef KOR_RECORDS_INTERFACE_CONEXION_H
#define KOR_RECORDS_INTERFACE_CONEXION_H

class EstadoSesion;

class interface_conexion {
 public:
  // True while the connection to the host stands and its session is open.
  virtual bool esta_conectado() = 0;
  // A local party of role `rol` has connected or gone; -1 refuses.
  virtual int informar_conectado(int rol) = 0;
  virtual int informar_desconectado(int rol) = 0;
  // The id the writer takes into its name (the client's port).
  virtual int asignar_id(int id) = 0;
  // The local port of the host connection.
  virtual int puerto_lector() = 0;
  // The state of the session this writer carries: the host's answer, the
  // cipher flag and the session key. It lives as long as the writer.
  virtual EstadoSesion& sesion() = 0;
  virtual ~interface_conexion() = default;
};

#endif  // KOR_RECORDS_INTERFACE_CONEXION_H
