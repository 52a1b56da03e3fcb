#include "export/http_library.h"

#include <dlfcn.h>

#include <utility>

namespace hwtemp_export {
namespace {

// The loader's text for its last failure.
std::string LoaderText() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

// Sets `*function` to the function `name` of `handle`; on failure returns
// false and says why in `*failed`.
template <typename F>
bool Resolve(void* handle, const char* soname, const char* name, F* function, std::string* failed) {
  (void)dlerror();  // so that a failure below is this lookup's
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    *failed = std::string(soname) + " lacks " + name + ": " + LoaderText();
    return false;
  }
  *function = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

void HttpLibrary::Unload::operator()(void* handle) const { dlclose(handle); }

std::variant<HttpLibrary, std::string> HttpLibrary::Load(const char* soname) {
  HttpLibrary library;
  library.handle_.reset(dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (library.handle_ == nullptr) {
    return std::string("cannot load ") + soname +
           " (Debian: " HWTEMP_MICROHTTPD_PACKAGE "): " + LoaderText();
  }
  void* handle = library.handle_.get();
  HttpFunctions& f = library.functions_;
  std::string failed;
  // Each member by its own name, so that a name and its type cannot part.
#define HWTEMP_RESOLVE(name) Resolve(handle, soname, #name, &f.name, &failed)
  const bool resolved =
      HWTEMP_RESOLVE(MHD_start_daemon) && HWTEMP_RESOLVE(MHD_stop_daemon) &&
      HWTEMP_RESOLVE(MHD_lookup_connection_value) &&
      HWTEMP_RESOLVE(MHD_create_response_from_buffer_with_free_callback_cls) &&
      HWTEMP_RESOLVE(MHD_add_response_header) && HWTEMP_RESOLVE(MHD_queue_response) &&
      HWTEMP_RESOLVE(MHD_destroy_response) && HWTEMP_RESOLVE(MHD_suspend_connection) &&
      HWTEMP_RESOLVE(MHD_resume_connection) && HWTEMP_RESOLVE(MHD_set_connection_option);
#undef HWTEMP_RESOLVE
  if (!resolved) return failed;
  return library;
}

}  // namespace hwtemp_export
