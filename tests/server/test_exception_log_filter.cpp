/*
 * Checks how exceptions become log lines. One test fixes the text built from message and class
 * name, one fixes which exceptions count as a lost peer, and the last checks that the guard around
 * a callable lets nothing escape.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <system_error>

#include "ExceptionLogFilter.h"
#include "uLogText.h"
#include "uQXSProtocol.h"

namespace tarvox {
namespace {

class ECustomFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TEST(ExceptionLogFilter, TextIsMessageAndClassName) {
  EXPECT_EQ(ExceptionLogText(ECustomFault("disk full")), "disk full (ECustomFault)");
  EXPECT_EQ(ExceptionLogText(std::runtime_error("x")), "x (runtime_error)");
  // A message that quotes a peer's megabyte keeps its start and its class, not the megabyte.
  const std::string Text = ExceptionLogText(ECustomFault(std::string(1 << 20, 'x')));
  // The cut applies to the message alone; the dots and the class name come on top, so the text is
  // longer than kMaxExceptionMessageChars.
  EXPECT_EQ(Text, std::string(kMaxExceptionMessageChars, 'x') + "... (ECustomFault)");
}

TEST(ExceptionLogFilter, LostPeersAreNotWorthALine) {
  namespace error = boost::asio::error;
  EXPECT_TRUE(IsLostPeerException(EMyDisconnectException("bye")));
  EXPECT_TRUE(IsLostPeerException(boost::system::system_error(error::eof)));
  EXPECT_TRUE(IsLostPeerException(boost::system::system_error(error::connection_reset)));
  EXPECT_TRUE(IsLostPeerException(boost::system::system_error(error::timed_out)));
  EXPECT_TRUE(IsLostPeerException(boost::system::system_error(error::connection_refused)));
  // This is the standard library's system_error, a different type from the boost one above, so
  // both families must be recognised.
  EXPECT_TRUE(
      IsLostPeerException(std::system_error(std::make_error_code(std::errc::bad_file_descriptor))));
  EXPECT_FALSE(IsLostPeerException(boost::system::system_error(error::no_memory)));
  EXPECT_FALSE(IsLostPeerException(ECustomFault("boom")));
}

TEST(ExceptionLogFilter, RunGuardedSwallowsEverything) {
  int After = 0;
  RunGuarded("test", [] { throw ECustomFault("boom"); });
  // An int is not a std::exception, so a guard that caught only that base would let it through.
  RunGuarded("test", [] { throw 42; });
  RunGuarded("test", [&After] { After = 1; });
  EXPECT_EQ(After, 1);
}

}  // namespace
}  // namespace tarvox
