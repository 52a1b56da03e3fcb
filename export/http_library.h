// libmicrohttpd, loaded at run time by --listen alone: loading it and the
// TLS libraries it links costs every other run millions of instructions
// before main.
#ifndef HWTEMP_EXPORT_HTTP_LIBRARY_H_
#define HWTEMP_EXPORT_HTTP_LIBRARY_H_

#include <microhttpd.h>

#include <memory>
#include <string>
#include <variant>

namespace hwtemp_export {

/// The libmicrohttpd functions that the endpoint calls, each named and
/// typed as <microhttpd.h> declares it.
struct HttpFunctions {
  decltype(&::MHD_start_daemon) MHD_start_daemon = nullptr;
  decltype(&::MHD_stop_daemon) MHD_stop_daemon = nullptr;
  decltype(&::MHD_lookup_connection_value) MHD_lookup_connection_value = nullptr;
  decltype(&::MHD_create_response_from_buffer_with_free_callback_cls)
      MHD_create_response_from_buffer_with_free_callback_cls = nullptr;
  decltype(&::MHD_add_response_header) MHD_add_response_header = nullptr;
  decltype(&::MHD_queue_response) MHD_queue_response = nullptr;
  decltype(&::MHD_destroy_response) MHD_destroy_response = nullptr;
  decltype(&::MHD_suspend_connection) MHD_suspend_connection = nullptr;
  decltype(&::MHD_resume_connection) MHD_resume_connection = nullptr;
  decltype(&::MHD_set_connection_option) MHD_set_connection_option = nullptr;
};

/// libmicrohttpd, loaded, with its functions resolved; released when
/// destroyed, which must wait until no daemon of it runs. It stays mapped
/// until the process exits (RTLD_NODELETE): unmapping it and the TLS
/// libraries it brings, just before the exit, gains nothing, and the leak
/// check at exit of a sanitized build crashes on what they leave.
class HttpLibrary {
 public:
  /// The soname of the libmicrohttpd whose headers this is built with.
  static constexpr const char* kSoname = HWTEMP_MICROHTTPD_SONAME;

  /// Loads the library `soname` (RTLD_NOW, RTLD_LOCAL, RTLD_NODELETE) and
  /// resolves every function of `HttpFunctions`. Returns it, or the message
  /// that says which failed: "cannot load SONAME (Debian: PACKAGE): TEXT"
  /// or "SONAME lacks FUNCTION: TEXT", TEXT being the loader's.
  [[nodiscard]] static std::variant<HttpLibrary, std::string> Load(const char* soname = kSoname);

  /// The functions, valid while this library lives.
  [[nodiscard]] const HttpFunctions& functions() const { return functions_; }

 private:
  struct Unload {
    void operator()(void* handle) const;
  };

  HttpLibrary() = default;

  std::unique_ptr<void, Unload> handle_;
  HttpFunctions functions_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_HTTP_LIBRARY_H_
