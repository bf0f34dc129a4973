// senales_posix.cpp -- signal dispositions on POSIX.
#include <csignal>

#include "platform/senales.h"

namespace plataforma {

void ignorar_escritura_sin_lector() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace plataforma
