// proceso.h -- runs a program as a child process with a time limit and
// collects its exit status, standard output and standard error; either to its
// end at once, or started and left running while the test acts.
#ifndef KOR_TESTS_COMMON_PROCESO_H
#define KOR_TESTS_COMMON_PROCESO_H

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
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

// A child started without waiting for it, as ejecutar() starts one: the
// test acts meanwhile, signals it by its pid, then waits for its end. Its
// output is read all along, so a child that writes much never blocks.
class ProcesoHijo {
 public:
  // Throws std::runtime_error when the program cannot be started.
  ProcesoHijo(const std::string& programa, const std::vector<std::string>& argumentos,
              const std::string& directorio);
  // A child not yet waited for is killed (SIGKILL) and reaped.
  ~ProcesoHijo();
  ProcesoHijo(const ProcesoHijo&) = delete;
  ProcesoHijo& operator=(const ProcesoHijo&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `senal` to the child; false once it has been reaped (its pid may
  // then belong to another process) or when kill fails.
  bool senal(int senal);
  // Waits at most `segundos` for the child's end. A child still running
  // then is killed (SIGKILL), as ejecutar() does, and `terminado` is false.
  // The first call decides; later ones return the same result.
  ResultadoProceso esperar(int segundos);

 private:
  // The reading thread: both pipes until they close, or until the child has
  // been reaped and nothing more is pending (a grandchild may hold them).
  void leer();

  pid_t pid_ = -1;
  int salida_ = -1;
  int error_ = -1;
  std::atomic<bool> recogido_{false};
  bool esperado_ = false;
  ResultadoProceso resultado_;  // salida and error written by lector_ until it is joined
  std::thread lector_;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_PROCESO_H
