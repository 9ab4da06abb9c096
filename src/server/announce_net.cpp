// The event loop's side of the announcements (announce.h): the listening connection's socket
// watched beside the clients', and connections told to start again closed once their output is out.
#include "server/transport_internal.h"

namespace transport {

// Connections whose world's changes were missed go once what they hold is out. Looked for only
// when there are some: this runs after every commit.
static void _closeResubscribed(Net *net) {
    if (!announceTakeResubscribed(&net->server)) return;
    for (const ConnPtr &c : net->connections)
        if (c->core.closeAfterFlush && !c->closed) startWrite(c);
}

static void _watchAnnouncements(Net *net) {
    net->announceWatch.async_wait(asio::posix::stream_descriptor::wait_read,
                                  [net](const asio::error_code &ec) {
                                      if (ec || net->stopping) return;
                                      bool ok = announceReceive(&net->server);
                                      _closeResubscribed(net);
                                      if (ok) return _watchAnnouncements(net);
                                      // The connection is closed by the sweep that makes a new one; asio
                                      // forgets its socket first.
                                      net->announceWatch.release();
                                  });
}

static void _watchSocket(Net *net) {
    int fd = announceSocket(&net->server);
    if (fd < 0) return;
    net->announceWatch.assign(fd);
    _watchAnnouncements(net);
}

bool startAnnouncements(Net *net) {
    if (!announceOpen(&net->server, net->options->dbPath.c_str())) return false;
    _watchSocket(net);
    return true;
}

void sweepAnnouncements(Net *net) {
    if (net->announceWatch.is_open() && announceSocket(&net->server) < 0) net->announceWatch.release();
    if (announceSweep(&net->server)) _watchSocket(net);
    _closeResubscribed(net);
}

void announcementsCommitted(Net *net, bool committed) {
    announceAfterCommit(&net->server, committed);
    _closeResubscribed(net);
}

void stopAnnouncements(Net *net) {
    asio::error_code ignored;
    net->announceWatch.cancel(ignored);
    if (net->announceWatch.is_open()) net->announceWatch.release();
    announceClose(&net->server);
}

} // namespace transport
