// st_share_memory_server.cpp -- the mapped session counter.
#include "support/st_share_memory_server.h"

#include <cstring>

#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Shared_Memory_MM.h>

#include "platform/archivos.h"
#include "support/utilidades.h"

namespace NUBKOR {

st_share_memory_server::st_share_memory_server(const std::string& raiz, st_wrk& estado)
    : Trazas(estado),
      ruta_(plataforma::unir_ruta(plataforma::unir_ruta(raiz.empty() ? "/tmp" : raiz, "data"),
                                  "sesiones.dat")) {
  trazar(10, "iniciando share-memory en %s\n", ruta_.c_str());
  // The result is ignored because a folder that already exists also counts as a failure here; one
  // that truly could not be made shows up below, when the mapping fails.
  ACE_OS::mkdir(plataforma::unir_ruta(raiz.empty() ? "/tmp" : raiz, "data").c_str());
  ACE_OS::unlink(ruta_.c_str());
  std::unique_ptr<ACE_Shared_Memory_MM> mapeo(new ACE_Shared_Memory_MM(
      ruta_.c_str(), kLargoArea, O_RDWR | O_CREAT, ACE_DEFAULT_FILE_PERMS, PROT_RDWR, ACE_MAP_SHARED));
  char* area = static_cast<char*>(mapeo->malloc());
  // Without a mapping the object still works: vinculo_ stays null, so sesion() goes on counting
  // and only skips the flag.
  if (area == nullptr) {
    trazar(0, "ERROR: share-memory en %s %s\n", ruta_.c_str(), texto_errno_s().c_str());
    return;
  }
  std::memset(area, 0, kLargoArea);
  mapeo_ = std::move(mapeo);
  vinculo_ = area;
}

st_share_memory_server::~st_share_memory_server() { eliminar(); }

int st_share_memory_server::sesion(bool alta) {
  std::lock_guard<std::mutex> guard(lock_);
  // The flag depends on zero or not zero, so with two sessions standing the first departure (2 to
  // 1) leaves it at 1 and the second clears it. A departure at 0 changes nothing.
  if (alta) {
    ++cantidad_;
  } else if (cantidad_ > 0) {
    --cantidad_;
  }
  trazar(10, "cantidad de sesiones establecidas=%d\n", cantidad_);
  const char flag = cantidad_ != 0 ? 1 : 0;
  if (vinculo_ != nullptr) *vinculo_ = flag;
  trazar(10, flag != 0 ? "   encendiendo flag de vinculo\n" : "   limpiando flag de vinculo\n");
  return 0;
}

int st_share_memory_server::eliminar() {
  std::lock_guard<std::mutex> guard(lock_);
  // The destructor comes here again after an explicit eliminar(); mapeo_ is then empty and only
  // the deletion is tried.
  if (mapeo_) {
    mapeo_->close();
    mapeo_.reset();
  }
  // It pointed into the area just unmapped; null makes a later sesion() skip the write.
  vinculo_ = nullptr;
  return ACE_OS::unlink(ruta_.c_str());
}

int st_share_memory_server::cantidad() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cantidad_;
}

bool st_share_memory_server::mapeado() const {
  std::lock_guard<std::mutex> guard(lock_);
  return vinculo_ != nullptr;
}

}  // namespace NUBKOR
