// main.cpp -- the kordlv program: the message agent between local trading
// applications and the market host. Its build date and time are this file's.
#include <ace/OS_main.h>

#include "service/entrada.h"

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) { return entrada(argc, argv, __DATE__, __TIME__); }
