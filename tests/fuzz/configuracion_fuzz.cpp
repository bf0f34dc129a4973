// configuracion_fuzz.cpp -- feeds arbitrary bytes, written to a file, to the
// import of the configuration store as the agent loads KORDLV.cfg. Whatever
// the file holds, the import ends with a result; a file that imports gives
// every value of its sections back, and the store written out and imported
// again gives the same sections, names and values.
//
// Input: the file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "control/Configuracion.h"
#include "fuzz/fuzz_comun.h"

namespace {

using fuzz::comprobar;

// A directory of this process's own for the two files.
const std::string& directorio() {
  static const std::string* d = [] {
    char plantilla[] = "/tmp/kor_configuracion_fuzz_XXXXXX";
    const char* hecho = mkdtemp(plantilla);
    comprobar(hecho != nullptr);
    return new std::string(hecho);
  }();
  return *d;
}

bool escribir(const std::string& ruta, const uint8_t* datos, size_t n) {
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(datos, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// The names the file may open sections under: the text between the first
// '[' and ']' of each line. A name the import did not take reads as a
// missing section in both stores alike.
std::set<std::string> secciones(const uint8_t* datos, size_t n) {
  std::set<std::string> nombres;
  size_t i = 0;
  while (i < n) {
    size_t fin = i;
    while (fin < n && datos[fin] != '\n') ++fin;
    const std::string linea(reinterpret_cast<const char*>(datos + i), fin - i);
    const size_t abre = linea.find('[');
    const size_t cierra = linea.find(']');
    if (abre != std::string::npos && cierra != std::string::npos && cierra > abre)
      nombres.insert(linea.substr(abre + 1, cierra - abre - 1));
    i = fin + 1;
  }
  nombres.insert("KORDLV");
  return nombres;
}

struct Seccion {
  std::vector<std::string> nombres;
  std::vector<std::string> valores;
  bool operator==(const Seccion& o) const { return nombres == o.nombres && valores == o.valores; }
};

Seccion leer(Configuracion& cfg, const std::string& seccion) {
  Seccion s;
  s.nombres = cfg.get_names(seccion.c_str());
  for (const std::string& nombre : s.nombres) {
    s.valores.push_back(cfg.get(seccion.c_str(), nombre.c_str(), true));
    cfg.get_int(seccion.c_str(), nombre.c_str());
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  const std::string& dir = directorio();
  if (!escribir(dir + "/entrada.cfg", datos, n)) return 0;
  Configuracion cfg;
  if (cfg.load("entrada.cfg", dir.c_str()) != 0) return 0;
  comprobar(cfg.exportar("salida.cfg", dir.c_str()) == 0);
  Configuracion otra;
  comprobar(otra.load("salida.cfg", dir.c_str()) == 0);
  for (const std::string& seccion : secciones(datos, n)) comprobar(leer(cfg, seccion) == leer(otra, seccion));
  return 0;
}
