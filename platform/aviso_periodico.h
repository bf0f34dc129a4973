// aviso_periodico.h -- a call repeated at a fixed period on a thread of its
// own, for as long as some work lasts: how a service keeps telling the
// service manager that its stop is still under way.
#ifndef KOR_PLATFORM_AVISO_PERIODICO_H
#define KOR_PLATFORM_AVISO_PERIODICO_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace plataforma {

class AvisoPeriodico {
 public:
  // `avisar` is called once every `periodo`, from the first period on, until
  // terminar() or the destructor, or until it has been called `maximo` times
  // (work that outlasts that many periods is taken as stuck, and whoever
  // waits for the notices is left to see it).
  AvisoPeriodico(std::function<void()> avisar, std::chrono::milliseconds periodo, int maximo);
  // terminar().
  ~AvisoPeriodico();
  AvisoPeriodico(const AvisoPeriodico&) = delete;
  AvisoPeriodico& operator=(const AvisoPeriodico&) = delete;

  // Stops the notices and joins the thread: once it returns, `avisar` is
  // not running and will not be called again. Any thread but the notices'
  // own may call it, more than once.
  void terminar();

 private:
  void correr();

  std::function<void()> avisar_;
  const std::chrono::milliseconds periodo_;
  const int maximo_;
  std::mutex mtx_;
  std::condition_variable cambio_;
  bool fin_ = false;  // guarded by mtx_
  std::thread hilo_;
};

}  // namespace plataforma

#endif  // KOR_PLATFORM_AVISO_PERIODICO_H
