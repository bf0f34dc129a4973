// proceso.h -- runs a program as a child process with a time limit and
// collects its exit status, standard output and standard error.
#ifndef KOR_TESTS_COMMON_PROCESO_H
#define KOR_TESTS_COMMON_PROCESO_H

#include <condition_variable>
#include <functional>
#include <mutex>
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

// A program started without waiting for it: a thread collects its standard
// output and error as they come, so a test can wait for a line, talk to the
// program, and then stop it by its pid with SIGINT, as Ctrl+C would.
class ProcesoHijo {
 public:
  // Starts `programa` as ejecutar() does. Throws std::runtime_error when it
  // cannot.
  ProcesoHijo(const std::string& programa, const std::vector<std::string>& argumentos,
              const std::string& directorio);
  // A child still running is killed (SIGKILL) and reaped.
  ~ProcesoHijo();
  ProcesoHijo(const ProcesoHijo&) = delete;
  ProcesoHijo& operator=(const ProcesoHijo&) = delete;

  int pid() const { return pid_; }
  // Waits until standard output holds `texto`; false when `segundos` pass
  // or the child closes its output first.
  bool esperar_salida(const std::string& texto, int segundos = 10);
  // What the child wrote so far.
  std::string salida() const;
  std::string error() const;
  // SIGINT to the child, then as terminar(). The limit is generous: a
  // child built with a sanitizer on a busy machine is slow to wind down.
  ResultadoProceso detener(int segundos = 30);
  // Waits at most `segundos` for the child to end (then kills it with
  // SIGKILL) and gives its status and everything it wrote. Once only.
  ResultadoProceso terminar(int segundos = 10);

 private:
  void recoger_salidas();

  int pid_ = -1;
  int fds_[2] = {-1, -1};  // the read ends of standard output and error: the collecting thread's
  std::thread colector_;
  bool recogido_ = false;

  mutable std::mutex mtx_;
  std::condition_variable cambio_;
  // Guarded by mtx_.
  std::string salida_;
  std::string error_;
  int abiertos_ = 2;
};

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_PROCESO_H
