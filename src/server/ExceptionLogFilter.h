#pragma once
// Exceptions that escape a worker thread are written to the event and error log and never shown:
// the text is the exception's message followed by " (", its class name and ")"; the additional
// text says which thread it came from. Exceptions that only mean a lost network peer (an orderly
// disconnect, a connection closed or reset, a time-out, an invalid socket, a refused connection)
// are not logged.
#include <exception>
#include <string>
#include <string_view>

namespace tarvox {

// The class name of an exception without its namespaces ("EMyDisconnectException").
std::string ExceptionClassName(const std::exception& AException);
// True for the exceptions that only mean the peer is gone.
bool IsLostPeerException(const std::exception& AException);
// Logs the exception as described above (nothing for lost peers). Never throws.
void ExceptionLogFilter(std::exception_ptr AException, std::string_view AWhere);
// The log entry's text for an exception: "message (ClassName)".
std::string ExceptionLogText(const std::exception& AException);

// Runs ABody and hands anything it throws to ExceptionLogFilter.
template <class TBody>
void RunGuarded(std::string_view AWhere, TBody&& ABody) noexcept {
  try {
    ABody();
  } catch (...) {
    ExceptionLogFilter(std::current_exception(), AWhere);
  }
}

}  // namespace tarvox
