// proceso.cpp -- child processes for the tests.
#include "common/proceso.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts child programs with posix_spawn and gathers what they write. lanzar() wires the child to
// two pipes and hands back their reading ends. ejecutar() drains them on the calling thread until
// both reach end of file or the deadline passes, while a ProcesoHijo gives the draining to its own
// thread, which shares the texts and the count of open pipes with callers under mtx_ and signals
// changes through cambio_. In both, end of file on the two pipes is taken as the sign that the
// child is ending; waitpid() then reaps it.
extern char** environ;

namespace prueba {
namespace {

void tubo(int extremos[2]) {
  // Close-on-exec keeps these ends out of spawned programs, where a stray writing end would hold
  // back end of file. The copies dup2 puts on 1 and 2 do not carry the flag.
  if (::pipe2(extremos, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
}

// Starts the child with standard input from /dev/null and its standard
// output and error on two new pipes, whose reading ends go to `fds`.
pid_t lanzar(const std::string& programa, const std::vector<std::string>& argumentos,
             const std::string& directorio, int fds[2]) {
  int salida[2];
  int error[2];
  tubo(salida);
  tubo(error);

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, error[1], 2);
  // The actions run in the child, in order, before the program is loaded, so this process's own
  // working directory does not change.
  posix_spawn_file_actions_addchdir_np(&acciones, directorio.c_str());

  std::vector<char*> argv;
  // The pointers borrow the strings of `argumentos`, which outlive the spawn call.
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t hijo = -1;
  const int rc = ::posix_spawn(&hijo, programa.c_str(), &acciones, nullptr, argv.data(), environ);
  // This process must also drop its writing ends below: while it held them, reading would never
  // reach end of file.
  posix_spawn_file_actions_destroy(&acciones);
  ::close(salida[1]);
  ::close(error[1]);
  // posix_spawn returns the error number itself. The reading ends are closed before throwing,
  // since the caller has not received them yet.
  if (rc != 0) {
    ::close(salida[0]);
    ::close(error[0]);
    throw std::runtime_error("posix_spawn " + programa);
  }
  fds[0] = salida[0];
  fds[1] = error[0];
  return hijo;
}

}  // namespace

ResultadoProceso ejecutar(const std::string& programa, const std::vector<std::string>& argumentos,
                          const std::string& directorio, int segundos,
                          const std::function<void(pid_t)>& mientras) {
  int fds[2];
  const pid_t hijo = lanzar(programa, argumentos, directorio, fds);

  ResultadoProceso resultado;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  pollfd vigilados[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  std::string* destinos[2] = {&resultado.salida, &resultado.error};
  int abiertos = 2;
  bool a_tiempo = true;
  while (abiertos > 0) {
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now())
            .count();
    if (resta <= 0) {
      a_tiempo = false;
      break;
    }
    // With a callback the wait is cut to 10 ms so that it keeps being called: with 2500 ms left,
    // poll waits 10 with `mientras` and 2500 without.
    const int listos = ::poll(
        vigilados, 2, mientras ? static_cast<int>(std::min<long long>(resta, 10)) : static_cast<int>(resta));
    if (mientras) mientras(hijo);
    if (listos < 0 && errno == EINTR) continue;
    if (listos < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read then returns 0.
      if (vigilados[i].fd < 0 || vigilados[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t leidos = ::read(vigilados[i].fd, buffer, sizeof buffer);
      if (leidos > 0) {
        destinos[i]->append(buffer, static_cast<size_t>(leidos));
      } else if (leidos == 0 || errno != EINTR) {
        ::close(vigilados[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        vigilados[i].fd = -1;
        --abiertos;
      }
    }
  }
  for (pollfd& v : vigilados) {
    if (v.fd >= 0) ::close(v.fd);
  }
  // Killing comes before waitpid(), which would otherwise block on a child that outlived its time.
  if (!a_tiempo) ::kill(hijo, SIGKILL);

  int estado = 0;
  while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
  }
  resultado.terminado = a_tiempo;
  // An exit(3) gives 3; a death by signal, the SIGKILL above included, gives -1.
  resultado.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return resultado;
}

ProcesoHijo::ProcesoHijo(const std::string& programa, const std::vector<std::string>& argumentos,
                         const std::string& directorio) {
  const pid_t hijo = lanzar(programa, argumentos, directorio, fds_);
  pid_ = hijo;
  // Started last, when fds_ and every member the thread uses are ready.
  colector_ = std::thread(&ProcesoHijo::recoger_salidas, this);
}

ProcesoHijo::~ProcesoHijo() {
  // A limit of 0 still checks the pipes once, so a child that already closed them is not killed.
  // terminar() also joins the thread, which must not be destroyed joinable.
  if (!recogido_) terminar(0);
}

// Ends when the child has closed both outputs, which it does by ending.
void ProcesoHijo::recoger_salidas() {
  pollfd vigilados[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  std::string* destinos[2] = {&salida_, &error_};
  int abiertos = 2;
  while (abiertos > 0) {
    if (::poll(vigilados, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (vigilados[i].fd < 0 || vigilados[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t leidos = ::read(vigilados[i].fd, buffer, sizeof buffer);
      if (leidos < 0 && errno == EINTR) continue;
      // Locked only after the read, so callers are not held up while the thread waits for output.
      std::lock_guard<std::mutex> guard(mtx_);
      if (leidos > 0) {
        destinos[i]->append(buffer, static_cast<size_t>(leidos));
      } else {
        ::close(vigilados[i].fd);
        vigilados[i].fd = -1;
        --abiertos;
        --abiertos_;
      }
      cambio_.notify_all();
    }
  }
  std::lock_guard<std::mutex> guard(mtx_);
  // Wakes the waiters also when poll failed and the loop left pipes uncounted.
  abiertos_ = 0;
  cambio_.notify_all();
}

bool ProcesoHijo::esperar_salida(const std::string& texto, int segundos) {
  std::unique_lock<std::mutex> guard(mtx_);
  return cambio_.wait_for(guard, std::chrono::seconds(segundos), [&] {
    // The search covers the whole text, so a match split between two reads, or written before the
    // call, is found.
    return salida_.find(texto) != std::string::npos || abiertos_ == 0;
  }) && salida_.find(texto) != std::string::npos;
}

std::string ProcesoHijo::salida() const {
  std::lock_guard<std::mutex> guard(mtx_);
  return salida_;
}

std::string ProcesoHijo::error() const {
  std::lock_guard<std::mutex> guard(mtx_);
  return error_;
}

ResultadoProceso ProcesoHijo::detener(int segundos) {
  // Once reaped, the pid may belong to another process, so no signal is sent then.
  if (!recogido_) ::kill(pid_, SIGINT);
  return terminar(segundos);
}

ResultadoProceso ProcesoHijo::terminar(int segundos) {
  ResultadoProceso resultado;
  // A second call gets the defaults: not ended, status -1, no text.
  if (recogido_) return resultado;
  recogido_ = true;
  bool a_tiempo;
  {
    std::unique_lock<std::mutex> guard(mtx_);
    a_tiempo = cambio_.wait_for(guard, std::chrono::seconds(segundos), [this] { return abiertos_ == 0; });
  }
  // The outputs stay open until the child is gone, so once it is killed the
  // collecting thread ends too.
  if (!a_tiempo) ::kill(pid_, SIGKILL);
  colector_.join();
  int estado = 0;
  while (::waitpid(pid_, &estado, 0) < 0 && errno == EINTR) {
  }
  resultado.terminado = a_tiempo;
  resultado.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  std::lock_guard<std::mutex> guard(mtx_);
  resultado.salida = salida_;
  resultado.error = error_;
  return resultado;
}

}  // namespace prueba
