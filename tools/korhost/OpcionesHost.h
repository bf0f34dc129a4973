// OpcionesHost.h -- the command line of korhost, the market-host simulator.
#ifndef KOR_TOOLS_KORHOST_OPCIONESHOST_H
#define KOR_TOOLS_KORHOST_OPCIONESHOST_H

#include <string>
#include <vector>

#include <ace/Basic_Types.h>

struct OpcionesHost {
  std::vector<u_short> puertos{5700};  // standard kind; 0: the system chooses
  std::vector<u_short> puertos_fix;
  std::string direccion = "127.0.0.1";
  bool fuera_de_loopback = false;  // -A: a listen address outside 127.0.0.0/8 is allowed
  unsigned long long sesion = 1;   // the session number of the first answer
  std::string fecha;               // yymmdd of the answers; empty: today, local
  bool cifrado = false;            // the answers say 'S'
  std::string prefijo;             // the key-derivation prefix (9 characters)
  std::string vector;              // the AES vector as 32 hex digits; empty: the built-in one
  bool eco = true;
  bool empaquetar = false;  // records go back in kind-3 blocks
  int generar = 0;          // records generated per second and session
  int latido = 30;          // seconds between heartbeats; 0: none
  bool silencio = false;
  bool mantener = false;  // -m: a connection the agent ends stays open until the simulator stops
};

// The usage text, ended by a newline.
extern const char kUsoHost[];

// Reads argv[1, argc) into `opciones`, which holds the defaults on entry.
// False with `error` saying what is wrong (the usage text is the caller's
// to print).
bool leer_opciones_host(int argc, char* argv[], OpcionesHost* opciones, std::string* error);

#endif  // KOR_TOOLS_KORHOST_OPCIONESHOST_H
