// proceso.h -- runs a program as a child process with a time limit and
// collects its exit status, standard output and standard error.
#ifndef KOR_TESTS_COMMON_PROCESO_H
#define KOR_TESTS_COMMON_PROCESO_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace prueba {

struct ResultadoProceso {
  bool terminado = false;  // false: the time limit ran out and the child was killed
  int estado = -1;         // exit status (0..255), or -1 when it did not exit normally
  std::string salida;      // standard output
  std::string error;       // standard error
};

// Runs the program file `programa` with `argumentos` as its whole argument
// vector (argumentos[0] is what the child sees as argv[0]), in the directory
// `directorio`, with this process's environment and standard input from
// /dev/null. Waits at most `segundos` for it to end; meanwhile, when given,
// `mientras` is called every few milliseconds with the child's pid (to send
// it a signal once it has reached a state the test waits for).
ResultadoProceso ejecutar(const std::string& programa, const std::vector<std::string>& argumentos,
                          const std::string& directorio, int segundos = 60,
                          const std::function<void(pid_t)>& mientras = nullptr);

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_PROCESO_H
