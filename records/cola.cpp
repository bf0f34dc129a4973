// cola.cpp -- the session queue's accounting.
#include "records/cola.h"

#include <cerrno>

#include <ace/Message_Block.h>

#include "records/Metricas.h"

namespace {

// The queue whose enqueue_tail this thread is in, and whether that enqueue
// has a taker to wake once the lock is released.
thread_local const ColaSesion* t_en_curso = nullptr;
thread_local bool t_despertar = false;

}  // namespace

// The two ACE objects of a message, and the allocator's headers and its
// smallest chunk for the data.
const size_t ColaSesion::kCosteMensaje = sizeof(ACE_Message_Block) + sizeof(ACE_Data_Block) + 64;

ColaSesion::~ColaSesion() {
  if (metricas_ != nullptr) metricas_->baja_cola(this);
}

void ColaSesion::vigilar(MetricasConexion* metricas, int sentido) {
  metricas_ = metricas;
  if (metricas_ != nullptr) metricas_->alta_cola(this, static_cast<Sentido>(sentido));
}

int ColaSesion::enqueue_tail(ACE_Message_Block* mb, ACE_Time_Value* plazo) {
  // The kind is read before the enqueue: once queued, the message belongs to
  // the queue and its taker may release it at once.
  const bool hangup = mb != nullptr && mb->msg_type() == ACE_Message_Block::MB_HANGUP;
  t_en_curso = this;
  t_despertar = false;
  const int rc = Cola::enqueue_tail(mb, plazo);
  t_en_curso = nullptr;
  if (t_despertar) {
    t_despertar = false;
    not_empty_cond_.signal();
  }
  if (rc != -1 && hangup) colgada_ = true;
  return rc;
}

// Called with the lock held whenever a message is put in.
int ColaSesion::signal_dequeue_waiters() {
  if (t_en_curso == this) {
    t_despertar = true;
    return 0;
  }
  return Cola::signal_dequeue_waiters();
}

bool ColaSesion::is_full_i() { return cur_bytes_ + cur_count_ * kCosteMensaje >= high_water_mark_; }

int ColaSesion::deactivate_i(int pulso) {
  if (pulso == 0) desactivada_ = true;
  return Cola::deactivate_i(pulso);
}

int ColaSesion::activate_i() {
  desactivada_ = false;
  return Cola::activate_i();
}

// ---------------------------------------------------------------------------
// The direct send

void ColaSesion::abrir_envio_directo(ACE_HANDLE handle) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  envio_directo_ = handle;
}

void ColaSesion::cerrar_envio_directo() {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  envio_directo_ = ACE_INVALID_HANDLE;
}

ACE_HANDLE ColaSesion::tomar_turno() {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  if (envio_directo_ == ACE_INVALID_HANDLE || turno_ != Turno::libre || !is_empty_i() ||
      state_ != ACE_Message_Queue_Base::ACTIVATED)
    return ACE_INVALID_HANDLE;
  turno_ = Turno::productor;
  return envio_directo_;
}

void ColaSesion::devolver_turno(ACE_Message_Block* resto, bool enviado) {
  bool despertar;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    if (enviado) ultimo_directo_ = gettimeofday();
    // The chain reversed, then each message put at the head: the chain
    // keeps its order, ahead of whatever was put while the turn was out.
    ACE_Message_Block* invertida = nullptr;
    while (resto != nullptr) {
      ACE_Message_Block* siguiente = resto->next();
      resto->next(invertida);
      invertida = resto;
      resto = siguiente;
    }
    despertar = invertida != nullptr || esperando_turno_;
    while (invertida != nullptr) {
      ACE_Message_Block* siguiente = invertida->next();
      invertida->next(nullptr);
      t_en_curso = this;  // its wake-up waits for the lock's release
      enqueue_head_i(invertida);
      t_en_curso = nullptr;
      invertida = siguiente;
    }
    t_despertar = false;
    turno_ = Turno::libre;
  }
  // Waking the taker once the lock is free, as enqueue_tail does.
  if (despertar) not_empty_cond_.signal();
}

InstanteCola ColaSesion::ultimo_envio_directo() {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return ultimo_directo_;
}

// ACE's wait, with the turn freed while the queue is empty and taken back
// before the taker goes on, whether a message came, the time ran out or the
// queue was deactivated.
int ColaSesion::wait_not_empty_cond(ACE_Time_Value* plazo) {
  int resultado = 0;
  if (envio_directo_ != ACE_INVALID_HANDLE) turno_ = Turno::libre;
  while (is_empty_i()) {
    if (not_empty_cond_.wait(plazo) == -1) {
      if (errno == ETIME) errno = EWOULDBLOCK;
      resultado = -1;
      break;
    }
    if (state_ != ACE_Message_Queue_Base::ACTIVATED) {
      errno = ESHUTDOWN;
      resultado = -1;
      break;
    }
  }
  const int error = errno;
  esperando_turno_ = true;
  while (turno_ == Turno::productor) not_empty_cond_.wait();
  esperando_turno_ = false;
  turno_ = Turno::tomador;
  errno = error;
  return resultado;
}
