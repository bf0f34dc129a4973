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

extern char** environ;

namespace prueba {
namespace {

void tubo(int extremos[2]) {
  if (::pipe2(extremos, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
}

// Starts the child with its standard output and error on two new pipes,
// whose reading ends are returned in `salida_lectura` and `error_lectura`.
pid_t lanzar(const std::string& programa, const std::vector<std::string>& argumentos,
             const std::string& directorio, int* salida_lectura, int* error_lectura) {
  int salida[2];
  int error[2];
  tubo(salida);
  tubo(error);

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, error[1], 2);
  posix_spawn_file_actions_addchdir_np(&acciones, directorio.c_str());

  std::vector<char*> argv;
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t hijo = -1;
  const int rc = ::posix_spawn(&hijo, programa.c_str(), &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(salida[1]);
  ::close(error[1]);
  if (rc != 0) {
    ::close(salida[0]);
    ::close(error[0]);
    throw std::runtime_error("posix_spawn " + programa);
  }
  *salida_lectura = salida[0];
  *error_lectura = error[0];
  return hijo;
}

// Reads what one poll found ready on vigilados[i] (i < 2) into destinos[i];
// a pipe that has closed (or failed) is closed and marked -1.
void tomar_listos(pollfd* vigilados, std::string* const* destinos, int* abiertos) {
  for (int i = 0; i < 2; ++i) {
    if (vigilados[i].fd < 0 || vigilados[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t leidos = ::read(vigilados[i].fd, buffer, sizeof buffer);
    if (leidos > 0) {
      destinos[i]->append(buffer, static_cast<size_t>(leidos));
    } else if (leidos == 0 || errno != EINTR) {
      ::close(vigilados[i].fd);
      vigilados[i].fd = -1;
      --*abiertos;
    }
  }
}

int esperar_estado(pid_t hijo) {
  int estado = 0;
  while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

}  // namespace

ResultadoProceso ejecutar(const std::string& programa, const std::vector<std::string>& argumentos,
                          const std::string& directorio, int segundos, const std::function<void(pid_t)>& mientras) {
  int salida = -1;
  int error = -1;
  const pid_t hijo = lanzar(programa, argumentos, directorio, &salida, &error);

  ResultadoProceso resultado;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  pollfd vigilados[2] = {{salida, POLLIN, 0}, {error, POLLIN, 0}};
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
    const int listos = ::poll(vigilados, 2, mientras ? static_cast<int>(std::min<long long>(resta, 10))
                                                     : static_cast<int>(resta));
    if (mientras) mientras(hijo);
    if (listos < 0 && errno == EINTR) continue;
    if (listos < 0) break;
    tomar_listos(vigilados, destinos, &abiertos);
  }
  for (pollfd& v : vigilados) {
    if (v.fd >= 0) ::close(v.fd);
  }
  if (!a_tiempo) ::kill(hijo, SIGKILL);

  resultado.terminado = a_tiempo;
  resultado.estado = esperar_estado(hijo);
  return resultado;
}

ProcesoHijo::ProcesoHijo(const std::string& programa, const std::vector<std::string>& argumentos,
                         const std::string& directorio) {
  pid_ = lanzar(programa, argumentos, directorio, &salida_, &error_);
  lector_ = std::thread([this] { leer(); });
}

ProcesoHijo::~ProcesoHijo() { esperar(0); }

bool ProcesoHijo::senal(int senal) { return !esperado_ && ::kill(pid_, senal) == 0; }

ResultadoProceso ProcesoHijo::esperar(int segundos) {
  if (esperado_) return resultado_;
  esperado_ = true;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  int estado = 0;
  pid_t rc = 0;
  // A child's end gives no descriptor to wait on: its state is looked at
  // every few milliseconds until it has ended or the limit has passed.
  while ((rc = ::waitpid(pid_, &estado, WNOHANG)) == 0 || (rc < 0 && errno == EINTR)) {
    if (std::chrono::steady_clock::now() >= limite) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool a_tiempo = rc == pid_;
  if (a_tiempo) {
    resultado_.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  } else if (rc == 0) {
    ::kill(pid_, SIGKILL);
    resultado_.estado = esperar_estado(pid_);
  }
  // Otherwise waitpid failed: the child is no longer this process's to
  // signal, and its pid may already be another's.
  recogido_ = true;
  lector_.join();
  resultado_.terminado = a_tiempo;
  return resultado_;
}

void ProcesoHijo::leer() {
  pollfd vigilados[2] = {{salida_, POLLIN, 0}, {error_, POLLIN, 0}};
  std::string* const destinos[2] = {&resultado_.salida, &resultado_.error};
  int abiertos = 2;
  while (abiertos > 0) {
    // Once the child has been reaped, a poll that finds nothing pending
    // ends the reading.
    const bool ultimo = recogido_;
    const int listos = ::poll(vigilados, 2, 20);
    if (listos < 0 && errno == EINTR) continue;
    if (listos < 0 || (listos == 0 && ultimo)) break;
    tomar_listos(vigilados, destinos, &abiertos);
  }
  for (pollfd& v : vigilados) {
    if (v.fd >= 0) ::close(v.fd);
  }
}

}  // namespace prueba
