// Configuracion.h -- the settings store: named sections of text values,
// loaded once from an ini file and read by every thread.
#ifndef KOR_CONTROL_CONFIGURACION_H
#define KOR_CONTROL_CONFIGURACION_H

#include <mutex>
#include <string>
#include <vector>

#include <ace/Configuration.h>

#include "libnub-1.0/nubLog.h"

class Configuracion : public NUB::Logging {
 public:
  Configuracion() = default;
  Configuracion(const Configuracion&) = delete;
  Configuracion& operator=(const Configuracion&) = delete;

  // Opens the in-memory heap once; later calls return 0.
  int open();

  // Imports "<directorio>/<archivo>". Returns 0 on success.
  int load(const char* archivo, const char* directorio);

  // Opens the named section under the root, creating it when missing.
  int crear_seccion(const char* seccion);

  // Stores a value into an existing section; -1 when the section is missing.
  int set(const char* seccion, const char* clave, const char* valor);

  // The value, or "0" (the empty text with `vacio`) when the key or the
  // section is missing: a missing key cannot be told from a "0".
  std::string get(const char* seccion, const char* clave, bool vacio = false);

  // The value converted like atoi; 0 when missing.
  int get_int(const char* seccion, const char* clave);

  // Value names of a section, in the heap's order; empty when missing.
  std::vector<std::string> get_names(const char* seccion);

  // Names of the sections under the root, in the heap's order.
  std::vector<std::string> secciones();

  // Writes the whole store to "<directorio>/<archivo>".
  int exportar(const char* archivo, const char* directorio);

 private:
  // Opens the heap when not yet open (load and crear_seccion); unlike open(),
  // a failure leaves the store not ready.
  int abrir_heap();
  // Opens the section `seccion` under the root, its name matched without
  // regard to case; creates it when missing and `crear`. 0 on success.
  int abrir_seccion(const char* seccion, bool crear, ACE_Configuration_Section_Key& llave);
  void trazar(int nivel, const char* formato, ...) ACE_GCC_FORMAT_ATTRIBUTE(printf, 3, 4);
  // The keys whose values are site secrets, and what a trace shows of them.
  static bool es_secreto(const char* clave);
  static const char* mostrable(const char* clave, const char* valor);

  std::mutex lock_;              // held by set, get and get_int around each access
  ACE_Configuration_Heap heap_;  // written under lock_ once other threads run
  bool listo_ = false;
};

#endif  // KOR_CONTROL_CONFIGURACION_H
