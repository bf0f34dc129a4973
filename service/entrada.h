// entrada.h -- the entry steps: where the program lives, the version text
// that identifies it and its machine, and the installation root; then the
// command line is run.
#ifndef KOR_SERVICE_ENTRADA_H
#define KOR_SERVICE_ENTRADA_H

#include <string>

// The program's directory (absolute) and its bare file name.
struct UbicacionPrograma {
  std::string directorio;
  std::string archivo;
};

// Finds the program's directory from `*argv0` (the current directory when it
// names none) and leaves `*argv0` pointing at the bare file name.
UbicacionPrograma ubicar_programa(char** argv0);

// "<directory><separator><file>;<date>,<time>;<a>.<b>.<c>.<d>;<machine>".
std::string armar_verinfo(const UbicacionPrograma& programa, const char* build_fecha, const char* build_hora,
                          const int partes[4], const std::string& maquina);

// The version "a.b.c.d" of a version text made by armar_verinfo
// ("0.0.0.0" when it holds none).
std::string version_de(const std::string& verinfo);

// Sets KORROOTDIR to the directory above `directorio` (or to `directorio`
// itself when it has no parent) and returns that root.
std::string fijar_raiz(const std::string& directorio);

// The program's entry: the steps above, then the command line through the
// process-wide Process. `build_fecha` and `build_hora` must live as long as
// the process. Returns the exit code.
int entrada(int argc, char* argv[], const char* build_fecha, const char* build_hora);

#endif  // KOR_SERVICE_ENTRADA_H
