#pragma once
// A viewer whose host another server of a cluster holds (or a host's data channel that reached
// another server than its idle channel, as when several servers share one port): before anything
// is decided about the connection here, the relay offers it to the link opener, which may carry
// it to that server. The relay then passes every further byte of the connection to the link and
// nothing else; the link answers the connection itself and closes it when it ends. "Viewer"
// below stands for either. Address-book clients go to the server that holds the books the same
// way.
#include <memory>
#include <string>
#include <string_view>

namespace tarvox {

class TMyIOCPClient;

class IViewerLink {
 public:
  virtual ~IViewerLink() = default;
  // Bytes the viewer sent, in order (on the viewer's I/O thread).
  virtual void FromViewer(std::string_view ABytes) = 0;
  // The viewer's connection has closed.
  virtual void ViewerClosed() = 0;
};

class INodeLinkOpener {
 public:
  virtual ~INodeLinkOpener() = default;
  // A request for AHostId, which this server does not hold. AReceived is everything the
  // viewer sent so far, its hello first, as it came. The link now carrying the viewer, or null
  // when this server serves the viewer itself. Called on the viewer's I/O thread with its lock
  // held: it may wait for the directory's answer, but only briefly and boundedly.
  virtual std::shared_ptr<IViewerLink> Open(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                            const std::string& AHostId, std::string AReceived) = 0;
  // An address-book client: the link to the server that holds the address books, or null when
  // this one does. The same rules as Open.
  virtual std::shared_ptr<IViewerLink> OpenToBooks(const std::shared_ptr<TMyIOCPClient>& AClient,
                                                   std::string AReceived) = 0;
};

}  // namespace tarvox
