// senales_posix.cpp -- signal dispositions on POSIX.
#include "platform/senales.h"

#include <csignal>

namespace plataforma {

void ignorar_escritura_sin_lector() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace plataforma
