// Wait_For_Thread_Activated.cpp -- the two-party start barrier.
#include "libnub-1.0/Wait_For_Thread_Activated.h"

namespace NUB {

namespace {

// Both calls pass straight through to an ACE barrier set for two arrivals and return its result;
// shutdown releases waiters without completing the meeting.
const unsigned int kPartes = 2;

}  // namespace

Wait_For_Thread_Activated::Wait_For_Thread_Activated() : barrera_(kPartes) {}

Wait_For_Thread_Activated::~Wait_For_Thread_Activated() = default;

int Wait_For_Thread_Activated::esperar_activacion() { return barrera_.wait(); }

int Wait_For_Thread_Activated::cancelar_activacion() { return barrera_.shutdown(); }

}  // namespace NUB
