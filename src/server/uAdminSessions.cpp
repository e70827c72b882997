#include "uAdminSessions.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <future>
#include <thread>

#include "ExceptionLogFilter.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

// The administration's context and its thread; the work guard keeps it running while idle.
struct TAdminContextThread {
  boost::asio::io_context Context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> Work{
      Context.get_executor()};
  std::thread Thread{[this] {
    for (;;) {
      try {
        Context.run();
        return;
      } catch (...) {
        ExceptionLogFilter(std::current_exception(), "administration");
      }
    }
  }};
  ~TAdminContextThread() {
    Work.reset();
    Context.stop();
    if (Thread.joinable()) Thread.join();
    AdminSessionList().Release();
  }
};

TAdminContextThread& AdminContextThread() {
  // The session list is made first so that, at exit, it outlives the thread that serves its
  // sessions (statics end in the reverse order of their making); the thread lets go of the listed
  // sessions when it ends, before the context they belong to.
  AdminSessionList();
  static TAdminContextThread instance;
  return instance;
}

}  // namespace

boost::asio::io_context& AdminContext() { return AdminContextThread().Context; }

void RunInAdminContext(const std::function<void()>& AWork) {
  boost::asio::io_context& context = AdminContext();
  if (context.get_executor().running_in_this_thread()) {
    AWork();
    return;
  }
  std::promise<void> done;
  boost::asio::post(context, [&] {
    try {
      AWork();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void TAdminSessionList::Add(const std::shared_ptr<TMessageSession>& ASession) {
  std::lock_guard lock(FLocker);
  if (std::find(FList.begin(), FList.end(), ASession) == FList.end()) FList.push_back(ASession);
}

void TAdminSessionList::Remove(const TMessageSession* ASession) {
  std::lock_guard lock(FLocker);
  std::erase_if(FList, [ASession](const auto& AListed) { return AListed.get() == ASession; });
}

void TAdminSessionList::Broadcast(std::uint32_t ACode, std::string_view AData) {
  std::lock_guard lock(FLocker);
  for (const auto& session : FList) session->Send(ACode, AData);
}

std::size_t TAdminSessionList::Count() {
  std::lock_guard lock(FLocker);
  return FList.size();
}

void TAdminSessionList::Release() {
  std::vector<std::shared_ptr<TMessageSession>> sessions;
  {
    std::lock_guard lock(FLocker);
    sessions.swap(FList);
  }
}

void TAdminSessionList::CloseAll() {
  std::vector<std::shared_ptr<TMessageSession>> sessions;
  {
    std::lock_guard lock(FLocker);
    sessions = FList;
  }
  RunInAdminContext([&] {
    for (const auto& session : sessions) session->Close();
  });
}

TAdminSessionList& AdminSessionList() {
  static TAdminSessionList list;
  return list;
}

void BroadcastToConsoles(std::uint32_t ACode, std::string_view AData) {
  AdminSessionList().Broadcast(ACode, AData);
}

std::shared_ptr<TMessageSession> StartAdminSession(TSessionStream AStream, TFraming AFraming,
                                                   TMySettingsProcessorEvent AProcessor,
                                                   std::string AGreeting,
                                                   std::function<void()> AOnEnded) {
  auto session = std::make_shared<TMessageSession>(std::move(AStream), AFraming);
  TMessageSession* raw = session.get();
  session->OnRecord = [raw, processor = std::move(AProcessor)](std::uint32_t ACode,
                                                               std::string& AData) {
    if (processor) RunGuarded("administration command", [&] { processor(ACode, AData, *raw); });
  };
  session->OnEnd = [raw, onEnded = std::move(AOnEnded)](int) {
    AdminSessionList().Remove(raw);
    if (onEnded) onEnded();
  };
  AdminSessionList().Add(session);
  session->Start(std::move(AGreeting));
  return session;
}

bool WriteAllFd(int AFd, std::string_view AData) {
  std::size_t done = 0;
  while (done < AData.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ReadOpening(TMessageSession::TSocket ASocket, unsigned ATimeoutMs, TOnOpening AThen) {
  struct TOpening {
    explicit TOpening(TMessageSession::TSocket ASocket)
        : Socket(std::move(ASocket)), Timer(Socket.get_executor()) {}
    TMessageSession::TSocket Socket;
    boost::asio::steady_timer Timer;
    std::string Bytes = std::string(4, '\0');
    TOnOpening Then;
  };
  auto opening = std::make_shared<TOpening>(std::move(ASocket));
  opening->Then = std::move(AThen);
  opening->Timer.expires_after(std::chrono::milliseconds(ATimeoutMs));
  opening->Timer.async_wait([opening](boost::system::error_code AError) {
    boost::system::error_code ignored;
    if (!AError) opening->Socket.cancel(ignored);  // the read ends with an error
  });
  boost::asio::async_read(opening->Socket, boost::asio::buffer(opening->Bytes),
                          [opening](boost::system::error_code AError, std::size_t) {
                            opening->Timer.cancel();
                            RunGuarded("administration opening", [&] {
                              if (AError)
                                opening->Then(opening->Socket, std::nullopt);
                              else
                                opening->Then(opening->Socket, std::move(opening->Bytes));
                            });
                          });
}

}  // namespace tarvox
