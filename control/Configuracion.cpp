// Configuracion.cpp -- settings store over ACE's configuration heap.
#include "control/Configuracion.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <ace/Configuration_Import_Export.h>
#include <ace/OS_NS_strings.h>

namespace {
// Keeps settings as named sections of string values in an ACE configuration heap, filled from an
// ini file and written back to one. The heap must be open before use; loading a file or creating a
// section opens it on demand, and listo_ records that. Reads and writes of a value go through one
// section lookup that tolerates differences in case, and they hold lock_ while they touch the
// heap. Progress and failures go to a levelled trace in which the values of secret keys are
// masked.
const int kNivelTraza = 25;
}

bool Configuracion::es_secreto(const char* clave) {
  static const char* const kSecretos[] = {"PREFIJO_CLAVE", "VECTOR_AES"};
  for (const char* secreto : kSecretos) {
    // The match is exact and case-sensitive; a null key counts as not secret, and the null test
    // must come before strcmp.
    if (clave != nullptr && std::strcmp(clave, secreto) == 0) return true;
  }
  return false;
}

// The site secrets' values never reach a trace, whatever its level: a trace
// shows that they were read or written, not what they hold.
const char* Configuracion::mostrable(const char* clave, const char* valor) {
  // The result is either a literal or the caller's own pointer, so it must not outlive valor.
  return es_secreto(clave) ? "****" : valor;
}

void Configuracion::trazar(int nivel, const char* formato, ...) {
  // Filtering first means a suppressed level never reaches log_ or formats its arguments, though
  // callers still evaluate them.
  if (!traza(nivel)) return;
  va_list argumentos;
  va_start(argumentos, formato);
  log_->glog_i(nivel, formato, argumentos);
  va_end(argumentos);
}

int Configuracion::open() {
  trazar(kNivelTraza, "Configuracion::open\n");
  if (listo_) return 0;
  const int rc = heap_.open();
  if (rc != 0) trazar(0, "Configuracion::open ERROR EN OPEN\n");
  listo_ = true;
  return rc;
}

int Configuracion::load(const char* archivo, const char* directorio) {
  trazar(kNivelTraza, "Configuracion::load \n");
  trazar(kNivelTraza, "Configuracion::load %s/%s ...\n", directorio, archivo);
  // The importer writes straight into heap_, so the heap has to be open first. Nothing is cleared
  // here: a second file adds to the settings already held.
  if (const int rc = abrir_heap(); rc != 0) return rc;
  // Neither argument may be null, as both build a std::string; "conf" and "a.ini" give
  // "conf/a.ini".
  const std::string ruta = std::string(directorio) + "/" + archivo;
  trazar(kNivelTraza, "Configuracion::load importando archivo ...\n");
  ACE_Ini_ImpExp importador(heap_);
  const int rc = importador.import_config(ruta.c_str());
  if (rc != 0) {
    trazar(0, "Configuracion::load ERROR EN importando archivo\n");
  } else {
    trazar(kNivelTraza, "Configuracion::load importacion OK\n");
  }
  return rc;
}

int Configuracion::abrir_heap() {
  // An ACE heap refuses to be opened twice, so an open one counts as success.
  if (listo_) return 0;
  const int rc = heap_.open();
  if (rc != 0) {
    trazar(0, "Configuracion::load ERROR EN OPEN\n");
    return rc;
  }
  // Set only after a successful open, so a failure here leaves the next call free to try again.
  listo_ = true;
  return 0;
}

// ACE's heap finds a section by its exact name, yet refuses to create one
// whose name differs from an existing one only in case (EEXIST). A file
// that wrote "[kordlv]" would leave the agent's section impossible both to
// read and to make, and every setting "0". Section names are therefore
// matched without regard to case, as ini files are on Windows: the exact
// name first, then the first section whose name matches ignoring case.
int Configuracion::abrir_seccion(const char* seccion, bool crear, ACE_Configuration_Section_Key& llave) {
  const ACE_Configuration_Section_Key& raiz = heap_.root_section();
  if (heap_.open_section(raiz, seccion, 0, llave) == 0) return 0;
  ACE_TString nombre;
  // With "kordlv" stored and "KORDLV" requested, the exact open above fails, the loop reaches
  // "kordlv" and opens it under its stored spelling. Enumeration ends at the first index with no
  // section.
  for (int i = 0; heap_.enumerate_sections(raiz, i, nombre) == 0; ++i) {
    if (ACE_OS::strcasecmp(nombre.c_str(), seccion) == 0)
      return heap_.open_section(raiz, nombre.c_str(), 0, llave);
  }
  // Creation comes last, once no spelling of the name exists, so it cannot collide with a section
  // differing only in case.
  return crear ? heap_.open_section(raiz, seccion, 1, llave) : -1;
}

// Can be called before any file is loaded. An existing section, in whatever case, is left as it is
// and also yields 0.
int Configuracion::crear_seccion(const char* seccion) {
  if (const int rc = abrir_heap(); rc != 0) return rc;
  ACE_Configuration_Section_Key clave;
  return abrir_seccion(seccion, true, clave);
}

int Configuracion::set(const char* seccion, const char* clave, const char* valor) {
  trazar(kNivelTraza, "Configuracion::set section=%s key=%s value=%s\n", seccion, clave,
         mostrable(clave, valor));
  std::lock_guard<std::mutex> guard(lock_);
  ACE_Configuration_Section_Key llave;
  // A missing section is an error here, not created: call crear_seccion first for a new one.
  if (abrir_seccion(seccion, false, llave) != 0) {
    trazar(0, "Configuracion::set section=%s ERROR OPEN SECTION\n", seccion);
    return -1;
  }
  if (heap_.set_string_value(llave, clave, ACE_TString(valor)) != 0) {
    trazar(0, "Configuracion::set Key=%s ERROR\n", clave);
    return -1;
  }
  return 0;
}

std::string Configuracion::get(const char* seccion, const char* clave, bool vacio) {
  trazar(kNivelTraza, "Configuracion::get section=[%s] key=[%s]\n", seccion, clave);
  // This default survives a missing section or key, so a caller cannot tell an absent key from a
  // stored "0". A key that exists with an empty value returns "" whatever vacio says.
  std::string resultado = vacio ? "" : "0";
  {
    std::lock_guard<std::mutex> guard(lock_);
    ACE_Configuration_Section_Key llave;
    if (abrir_seccion(seccion, false, llave) != 0) {
      trazar(0, "Configuracion::get section=[%s] ERROR OPEN SECTION\n", seccion);
    } else {
      ACE_TString valor;
      // Succeeds only for values stored as strings; one of another type falls back to the default.
      if (heap_.get_string_value(llave, clave, valor) == 0) {
        trazar(10, "Configuracion::get [%s]\n", mostrable(clave, valor.c_str()));
        resultado = valor.c_str();
      } else {
        trazar(0, "Configuracion::get ERROR BUSCANDO => section=%s key=%s \n", seccion, clave);
      }
    }
  }
  trazar(10, "Configuracion::get Result=[%s]\n", mostrable(clave, resultado.c_str()));
  return resultado;
}

int Configuracion::get_int(const char* seccion, const char* clave) {
  trazar(kNivelTraza, "Configuracion::get_int section=%s key=%s\n", seccion, clave);
  // std::mutex is not recursive, so code under this guard must not call get or set; the lookup is
  // done directly instead.
  std::lock_guard<std::mutex> guard(lock_);
  ACE_Configuration_Section_Key llave;
  if (abrir_seccion(seccion, false, llave) != 0) {
    trazar(0, "Configuracion::get section=%s ERROR OPEN SECTION\n", seccion);
    return 0;
  }
  ACE_TString valor;
  if (heap_.get_string_value(llave, clave, valor) != 0) {
    trazar(0, "Configuracion::get section=%s key=%s ERROR GET\n", seccion, clave);
    return 0;
  }
  // atoi reads leading digits and ignores the rest: "12abc" gives 12 and "abc" gives 0, the same
  // as a missing key. The number must fit in an int.
  return std::atoi(valor.c_str());
}

std::vector<std::string> Configuracion::secciones() {
  std::vector<std::string> nombres;
  // Until the heap is open there is no root to enumerate, so the list is empty.
  if (!listo_) return nombres;
  ACE_TString nombre;
  for (int i = 0; heap_.enumerate_sections(heap_.root_section(), i, nombre) == 0; ++i) nombres.emplace_back(nombre.c_str());
  return nombres;
}

std::vector<std::string> Configuracion::get_names(const char* seccion) {
  trazar(0, "Configuracion::get_names=>seccion=[%s]", seccion);
  std::vector<std::string> nombres;
  ACE_Configuration_Section_Key llave;
  if (abrir_seccion(seccion, false, llave) != 0) {
    trazar(0, "Configuracion::get_names=>ERROR");
    return nombres;
  }
  ACE_TString nombre;
  ACE_Configuration::VALUETYPE tipo;
  // Lists values of every type, not just strings, so a name returned here may still make get fall
  // back to its default. An unknown section and an empty one both give an empty list.
  for (int i = 0; heap_.enumerate_values(llave, i, nombre, tipo) == 0; ++i) {
    trazar(10, "Configuracion::get_names=>clave=[%s] type=%d\n", nombre.c_str(), static_cast<int>(tipo));
    nombres.emplace_back(nombre.c_str());
  }
  trazar(10, "Configuracion::get_names=>elementos=%d\n", static_cast<int>(nombres.size()));
  return nombres;
}

int Configuracion::exportar(const char* archivo, const char* directorio) {
  trazar(kNivelTraza, "Configuracion::exportar \n");
  trazar(kNivelTraza, "Configuracion::exportar %s/%s ...\n", directorio, archivo);
  // Without an open heap this returns -1 before any file is touched; a heap that is open but has
  // no sections still goes to the exporter.
  if (!listo_) {
    trazar(kNivelTraza, "Configuracion::exportar cfg vacio!!!\n");
    return -1;
  }
  trazar(kNivelTraza, "Configuracion::exportar archivo ...\n");
  const std::string ruta = std::string(directorio) + "/" + archivo;
  ACE_Ini_ImpExp exportador(heap_);
  const int rc = exportador.export_config(ruta.c_str());
  if (rc != 0) {
    trazar(0, "Configuracion::exportar ERROR EN exportar archivo\n");
  } else {
    trazar(kNivelTraza, "Configuracion::exportar OK\n");
  }
  return rc;
}
