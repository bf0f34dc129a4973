// OpcionesCliente.h -- the command line of korcliente, the client tool.
#ifndef KOR_TOOLS_KORCLIENTE_OPCIONESCLIENTE_H
#define KOR_TOOLS_KORCLIENTE_OPCIONESCLIENTE_H

#include <string>

#include <ace/Basic_Types.h>

struct OpcionesCliente {
  std::string direccion = "127.0.0.1";
  u_short puerto = 5701;
  std::string codigo = "KOR1";  // the agent code, 4 characters
  std::string archivo;          // one record per line; empty: generated records
  long cantidad = 10;           // generated records, or FIX orders
  int largo = 100;              // size of a generated record, length field included
  int ritmo = 10;               // per second; 0: as fast as possible
  int espera = 5;               // seconds to wait for answers after the last send
  bool fix = false;
  bool silencio = false;
};

// The usage text, ended by a newline.
extern const char kUsoCliente[];

// The smallest generated record: the length field, the code, the sequence
// number and the spaces around it.
const int kMinimoGenerado = 20;

// Reads argv[1, argc) into `opciones`, which holds the defaults on entry.
// False with `error` saying what is wrong.
bool leer_opciones_cliente(int argc, char* argv[], OpcionesCliente* opciones, std::string* error);

#endif  // KOR_TOOLS_KORCLIENTE_OPCIONESCLIENTE_H
