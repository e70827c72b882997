/*
 * Sorts exceptions caught at the top of worker threads into those that only mean a lost connection
 * and those worth a log entry. ExceptionLogFilter rethrows the captured exception to get its type
 * back, asks IsLostPeerException whether to drop it, and otherwise logs the text built by
 * ExceptionLogText. Nothing is kept between calls.
 */
#include "ExceptionLogFilter.h"

#include <cxxabi.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "uLogCore.h"
#include "uLogText.h"
#include "uQXSProtocol.h"

namespace tarvox {

namespace {

bool IsLostPeerCode(const std::error_code& ACode) {
  return ACode == std::errc::connection_reset || ACode == std::errc::connection_aborted ||
         ACode == std::errc::connection_refused || ACode == std::errc::timed_out ||
         ACode == std::errc::broken_pipe || ACode == std::errc::not_connected ||
         ACode == std::errc::bad_file_descriptor || ACode == std::errc::not_a_socket;
}

// Asio reports an orderly close by the peer as eof, which has no errno counterpart. It uses
// operation_aborted for operations cancelled on this side, so closing a socket under a pending
// read stays quiet too.
bool IsLostPeerCode(const boost::system::error_code& ACode) {
  namespace error = boost::asio::error;
  return ACode == error::eof || ACode == error::connection_reset ||
         ACode == error::connection_aborted || ACode == error::connection_refused ||
         ACode == error::timed_out || ACode == error::broken_pipe ||
         ACode == error::not_connected || ACode == error::bad_descriptor ||
         ACode == error::not_socket || ACode == error::operation_aborted;
}

}  // namespace

std::string ExceptionClassName(const std::exception& AException) {
  const char* mangled = typeid(AException).name();
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter; when it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Keep the last component of a qualified name, but not of template arguments.
  std::size_t angle = name.find('<');
  // The search for "::" starts at the first '<', so "a::Box<b::Item>" becomes "Box<b::Item>" and
  // not "Item>".
  std::size_t colon = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

bool IsLostPeerException(const std::exception& AException) {
  if (dynamic_cast<const EMyDisconnectException*>(&AException)) return true;
  if (auto* boost = dynamic_cast<const boost::system::system_error*>(&AException))
    return IsLostPeerCode(boost->code());
  if (auto* system = dynamic_cast<const std::system_error*>(&AException))
    return IsLostPeerCode(system->code());
  return false;
}

std::string ExceptionLogText(const std::exception& AException) {
  return CutPeerText(AException.what(), kMaxExceptionMessageChars) + " (" +
         ExceptionClassName(AException) + ")";
}

// AException must not be null, since std::rethrow_exception requires a real exception.
void ExceptionLogFilter(std::exception_ptr AException, std::string_view AWhere) {
  try {
    try {
      std::rethrow_exception(AException);
    } catch (const std::exception& e) {
      if (IsLostPeerException(e)) return;
      TMyLogCore::Log(ExceptionLogText(e), "Thread: " + std::string(AWhere));
    } catch (...) {
      TMyLogCore::Log("Unknown exception (unknown)", "Thread: " + std::string(AWhere));
    }
  } catch (...) {
    // Logging must never take the thread down.
  }
}

}  // namespace tarvox
