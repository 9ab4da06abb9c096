// Connections' buffers, output with its limits and write scheduling, and input.
#include "server/transport_internal.h"

namespace transport {

static void _writeEach(Net *net, const std::vector<ConnPtr> &conns);

// The connection's next commands, in a later turn; once however often it is asked for.
static void _scheduleApply(const ConnPtr &c) {
    if (c->applyScheduled) return;
    c->applyScheduled = true;
    asio::post(c->net->io, [c] { applyInput(c); });
}

static void _removeConnection(Net *net, NetConnection *c) {
    for (size_t i = 0; i < net->connections.size(); i++) {
        if (net->connections[i].get() == c) {
            net->connections.erase(net->connections.begin() + (long)i);
            break;
        }
    }
}

// Drops the bytes before `inputStart`, wiping what the move leaves behind: it may be a password.
static void _compactInput(NetConnection *c) {
    size_t rest = c->input.size() - c->inputStart;
    if (c->inputStart == 0) return;
    memmove(c->input.data(), c->input.data() + c->inputStart, rest);
    sodium_memzero(c->input.data() + rest, c->input.size() - rest);
    c->input.resize(rest);
    c->inputStart = 0;
}

void closeConnection(const ConnPtr &c, const char *reason) {
    if (c->closed) return;
    c->closed = true;
    Net *net = c->net;
    // One that never logged in is the address's doing: its lines are counted per address.
    if (c->core.loggedIn)
        serverLog("connection %llu closed: %s", (unsigned long long)c->core.id, reason);
    else
        serverLogFrom(c->core.address.c_str(), reason, "connection %llu closed: %s",
                      (unsigned long long)c->core.id, reason);
    asio::error_code ignored;
    c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    c->fanOutFrom = c->fanOutTo = 0; // never counted in the total
    net->totalOutput -= c->pending();
    c->out = std::vector<u8>();
    c->outStart = 0;
    c->sealed = std::vector<u8>();
    c->sealedStart = 0;
    tlsSessionClose(&c->tls);
    c->heldFrom = NOT_HELD;
    c->core.stream.clear();
    if (!c->loginPending) sodium_memzero(c->job.password.data(), c->job.password.size());
    // Unread input may hold a password.
    if (!c->input.empty()) sodium_memzero(c->input.data(), c->input.size());
    c->input.clear();
    net->open--;
    if (--net->perAddress[c->core.address] == 0) net->perAddress.erase(c->core.address);
    // Out of the broadcast lists at once; the record itself stays valid until the handlers that
    // run now (which may still hold its address) are done.
    serverConnectionRemove(&net->server, &c->core);
    asio::post(net->io, [c] { _removeConnection(c->net, c.get()); });
}

// The commit waits TURN_PASSES passes over the handler queue: the first runs what was queued when
// the batch opened, each later one what a look at the sockets found meanwhile (the look's reads
// queue behind a handler posted before it). What came in while the turn ran joins it, so under
// load one commit and one write to each subscriber serve more commands; with nothing more in, a
// pass costs one poll.
static void _endOfPass(Net *net, u32 passesLeft) {
    if (passesLeft == 0) return closeBatch(net);
    asio::post(net->io, [net, passesLeft] { _endOfPass(net, passesLeft - 1); });
}

// Opened by the first thing in a turn that may touch the database.
void openBatch(Net *net) {
    if (net->batchOpen || !storeBegin(&net->server.store)) return;
    net->batchOpen = true;
    _endOfPass(net, TURN_PASSES);
}

// When all clients' output together passes its bound, the one furthest behind goes.
static void _enforceTotalOutput(Net *net) {
    while (net->totalOutput > net->options->maxTotalOutput) {
        ConnPtr worst;
        for (const ConnPtr &c : net->connections)
            if (!c->closed && (!worst || c->pending() > worst->pending())) worst = c;
        if (!worst || worst->pending() == 0) return;
        closeConnection(worst, "furthest behind when the output of all clients passed its limit");
    }
}

// The connection's share of the turn's fan-out, behind what it already has.
static void _takeFanOut(NetConnection *c) {
    size_t n = c->fanOutTo - c->fanOutFrom;
    if (n == 0) return;
    const u8 *from = c->net->fanOut.data() + c->fanOutFrom;
    c->out.insert(c->out.end(), from, from + n);
    c->fanOutFrom = c->fanOutTo = 0;
    c->net->totalOutput += n;
}

// Its output from here on waits for the open turn's commit.
static void _holdForTurn(Net *net, NetConnection *c) {
    if (c->heldFrom != NOT_HELD) return;
    c->heldFrom = c->out.size();
    net->held.push_back(c->shared_from_this());
}

// A client that does not take its output is closed rather than let it grow without bound; true
// when it was.
static bool _closedForOutput(NetConnection *c) {
    if (c->pending() > c->net->options->maxPendingOutput)
        closeConnection(c->shared_from_this(), "its unsent output passed the limit");
    else
        _enforceTotalOutput(c->net);
    return c->closed;
}

void closeBatch(Net *net) {
    if (!net->batchOpen) return;
    net->batchOpen = false;
    announceBeforeCommit(&net->server);
    bool committed = storeCommit(&net->server.store);
    announcementsCommitted(net, committed);
    std::vector<ConnPtr> held, now;
    held.swap(net->held);
    for (const ConnPtr &c : held) {
        if (c->closed || c->heldFrom == NOT_HELD) continue;
        if (committed) {
            _takeFanOut(c.get());
            if (_closedForOutput(c.get())) continue;
            // Written at once: the change is safe now, and its recipients are waiting for it.
            c->heldFrom = NOT_HELD;
            if (!c->writeWaiting && !c->writeQueued) now.push_back(c);
            continue;
        }
        // Nothing of the batch was kept: its answers must not go out, and the client must start
        // afresh from what is stored.
        c->fanOutFrom = c->fanOutTo = 0;
        net->totalOutput -= c->out.size() - c->heldFrom;
        c->out.resize(c->heldFrom);
        c->heldFrom = NOT_HELD;
        closeConnection(c, "a database error undid the changes it was to be told of");
    }
    // Every share of it was taken or dropped above, each holder being in `held`.
    net->fanOut.clear();
    _writeEach(net, now);
    serverLogFlush();
}

// The next batch of a large answer, when the client has taken the last one; once the answer is
// complete, the connection's commands go on.
void pumpStep(const ConnPtr &c) {
    if (c->closed || c->core.stream.empty() || c->pending() >= STREAM_LOW_WATER) return;
    openBatch(c->net);
    bool more = serverStreamStep(&c->net->server, &c->core, STREAM_BATCH);
    if (c->closed) return;
    startWrite(c);
    if (!more) _scheduleApply(c);
}

// Connections that each get one step per turn, in the order they asked: one step, then whatever
// else is ready, so that one client's big answer never holds up another client's command.
static void _takeTurn(Net *net, TurnQueue *q) {
    q->posted = false;
    if (q->queue.empty()) return;
    ConnPtr c = q->queue.front();
    q->queue.pop_front();
    (*c).*(q->queued) = false;
    q->step(c);
    if (!q->queue.empty() && !q->posted) {
        q->posted = true;
        asio::post(net->io, [net, q] { _takeTurn(net, q); });
    }
}

static void _enqueueTurn(Net *net, TurnQueue *q, const ConnPtr &c) {
    if ((*c).*(q->queued) || c->closed) return;
    (*c).*(q->queued) = true;
    q->queue.push_back(c);
    if (!q->posted) {
        q->posted = true;
        asio::post(net->io, [net, q] { _takeTurn(net, q); });
    }
}

// Batches of large answers.
static void _pumpStream(const ConnPtr &c) {
    if (!c->core.stream.empty()) _enqueueTurn(c->net, &c->net->pumps, c);
}

// Output beyond one write: clients filling their sockets never hold up another's answer.
static void _queueWrite(const ConnPtr &c) {
    _enqueueTurn(c->net, &c->net->writes, c);
}

// Under TLS, output is sealed a chunk ahead of the socket: records are made from what may go out
// now (never from what waits for a commit), and only once the handshake is done.
static void _sealOutput(NetConnection *c) {
    size_t ahead = c->sealed.size() - c->sealedStart;
    size_t take = ahead < WRITE_CHUNK ? std::min(c->writable(), WRITE_CHUNK - ahead) : 0;
    if (take == 0 || !tlsSessionEstablished(&c->tls)) return;
    size_t before = c->sealed.size();
    if (!tlsSessionSeal(&c->tls, c->out.data() + c->outStart, take, &c->sealed)) {
        closeConnection(c->shared_from_this(), "TLS could not seal its output");
        return;
    }
    c->outStart += take;
    c->net->totalOutput += c->sealed.size() - before;
    c->net->totalOutput -= take;
}

// The bytes for the socket now: the plain output, or the records sealed from it.
static std::span<const u8> _wireOutput(NetConnection *c) {
    if (!c->tls.ssl) return {c->out.data() + c->outStart, c->writable()};
    _sealOutput(c);
    if (c->closed) return {};
    return {c->sealed.data() + c->sealedStart, c->sealed.size() - c->sealedStart};
}

// Whether the connection has bytes for its socket now; when it has none, what that means (the
// next batch of an answer, a close after the last byte) is done here.
static bool _hasWrite(const ConnPtr &c) {
    if (c->writeWaiting || c->closed) return false;
    if (_wireOutput(c.get()).size() > 0) return true;
    if (c->pending() > 0) return false; // held: the batch's commit writes it
    c->out.clear();
    c->outStart = 0;
    c->sealed.clear();
    c->sealedStart = 0;
    if (!c->core.stream.empty())
        _pumpStream(c);
    else if (c->core.closeAfterFlush)
        closeConnection(c, c->core.closeReason ? c->core.closeReason : "done");
    return false;
}

// What one write did: bytes taken, or -errno. A socket that takes nothing is left alone until it
// is writable again: a client that does not read costs nothing meanwhile.
static void _afterWrite(const ConnPtr &c, i64 result) {
    if (result == -EAGAIN || result == -EWOULDBLOCK) {
        c->writeWaiting = true;
        c->socket.async_wait(asio::ip::tcp::socket::wait_write, [c](const asio::error_code &waitError) {
            c->writeWaiting = false;
            if (c->closed) return;
            if (waitError) return closeConnection(c, "write failed");
            _queueWrite(c);
        });
        return;
    }
    if (result < 0) return closeConnection(c, "write failed");
    size_t written = (size_t)result;
    (c->tls.ssl ? c->sealedStart : c->outStart) += written;
    c->net->totalOutput -= written;
    c->outputSince = nowSeconds();
    if (c->inputPaused && c->pending() < INPUT_PAUSE_OUTPUT) {
        c->inputPaused = false;
        _scheduleApply(c);
    }
    if (c->outStart >= WRITE_CHUNK) {
        c->out.erase(c->out.begin(), c->out.begin() + (long)c->outStart);
        if (c->heldFrom != NOT_HELD) c->heldFrom -= c->outStart;
        c->outStart = 0;
    }
    if (c->sealedStart >= WRITE_CHUNK || c->sealedStart == c->sealed.size()) {
        c->sealed.erase(c->sealed.begin(), c->sealed.begin() + (long)c->sealedStart);
        c->sealedStart = 0;
    }
    _pumpStream(c);
    if (c->closed) return;
    if (_wireOutput(c.get()).size() > 0)
        _queueWrite(c);
    else
        _hasWrite(c);
}

// One write of at most WRITE_CHUNK to each connection, all in one call into the kernel where it
// can: after a commit this is every subscriber at once.
static void _writeEach(Net *net, const std::vector<ConnPtr> &conns) {
    std::vector<ConnPtr> going;
    std::vector<SendItem> items;
    for (const ConnPtr &c : conns) {
        if (!_hasWrite(c)) continue;
        std::span<const u8> bytes = _wireOutput(c.get());
        going.push_back(c);
        items.push_back(
            SendItem{c->socket.native_handle(), bytes.data(), std::min(bytes.size(), WRITE_CHUNK)});
    }
    if (items.empty()) return;
    std::vector<i64> results(items.size());
    sendBatcherRun(&net->sender, items.data(), (u32)items.size(), results.data());
    for (size_t i = 0; i < going.size(); i++)
        _afterWrite(going[i], results[i]);
}

void writeStep(const ConnPtr &c) {
    _writeEach(c->net, {c});
}

// New output goes out once the handler that made it is done, in one write where it fits.
void startWrite(const ConnPtr &c) {
    if (c->writeWaiting || c->writeQueued || c->flushPosted || c->closed) return;
    c->flushPosted = true;
    asio::post(c->net->io, [c] {
        c->flushPosted = false;
        if (!c->writeQueued) writeStep(c);
    });
}

// The core's way out: frame the payload and queue it.
void sendToConnection(void *ctx, ServerConnection *core, const u8 *payload, u32 length) {
    Net *net = (Net *)ctx;
    NetConnection *raw = (NetConnection *)core->transport;
    if (raw->closed || length == 0 || length > MAX_PAYLOAD_LEN) return;
    _takeFanOut(raw);
    if (raw->pending() == 0) raw->outputSince = nowSeconds();
    bool committed = net->server.committedOutput;
    if (net->batchOpen && !committed) _holdForTurn(net, raw);
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, (u16)length);
    // Another server's commit goes before this turn's answers, which come after it in its world.
    bool ahead = committed && raw->heldFrom != NOT_HELD;
    size_t at = ahead ? raw->heldFrom : raw->out.size();
    raw->out.insert(raw->out.begin() + (long)at, header, header + FRAME_LENGTH_BYTES);
    raw->out.insert(raw->out.begin() + (long)at + FRAME_LENGTH_BYTES, payload, payload + length);
    if (ahead) raw->heldFrom += FRAME_LENGTH_BYTES + length;
    net->totalOutput += FRAME_LENGTH_BYTES + length;
    // A large answer waits for the client to take it; only changes pushed to a client that
    // does not take them pile up.
    if (_closedForOutput(raw)) return;
    // What waits for the batch's commit is written by closeBatch, every subscriber in one call: a
    // write arranged here would find nothing to write. Earlier output has its write arranged.
    if (raw->heldFrom != NOT_HELD && !ahead) return;
    startWrite(raw->shared_from_this());
}

// A change for several connections within a turn is framed once, in the turn's fan-out; each
// connection notes its share, which it takes whole before anything else goes out to it. The limits
// on unsent output are judged when it does.
void sendToMany(void *ctx, ServerConnection *const *conns, u32 count, const u8 *payload, u32 length) {
    Net *net = (Net *)ctx;
    // Outside a turn, or going ahead of what the turn holds, each is sent on its own.
    if (!net->batchOpen || net->server.committedOutput || length == 0 || length > MAX_PAYLOAD_LEN) {
        for (u32 i = 0; i < count; i++)
            sendToConnection(ctx, conns[i], payload, length);
        return;
    }
    size_t from = net->fanOut.size();
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, (u16)length);
    net->fanOut.insert(net->fanOut.end(), header, header + FRAME_LENGTH_BYTES);
    net->fanOut.insert(net->fanOut.end(), payload, payload + length);
    size_t to = net->fanOut.size();
    f64 now = 0;
    for (u32 i = 0; i < count; i++) {
        NetConnection *raw = (NetConnection *)conns[i]->transport;
        if (raw->closed) continue;
        // Most often its share runs up to here: it grows, and nothing else of the record is read.
        if (raw->fanOutTo == from && raw->fanOutFrom != from) {
            raw->fanOutTo = to;
            continue;
        }
        if (raw->pending() == 0) raw->outputSince = now != 0 ? now : (now = nowSeconds());
        _holdForTurn(net, raw);
        // A share is one run of the fan-out: one that does not run up to here is taken first.
        _takeFanOut(raw);
        raw->fanOutFrom = from;
        raw->fanOutTo = to;
    }
}

// ---------------------------------------------------------------------------------------------
// Input

// Applies the whole frames that are in, a few at most, then lets other connections have their turn.
void applyInput(const ConnPtr &c) {
    c->applyScheduled = false;
    for (u32 applied = 0;; applied++) {
        if (c->closed || c->loginPending || c->core.closeAfterFlush || !c->core.stream.empty()) return;
        size_t available = c->input.size() - c->inputStart;
        if (available < FRAME_LENGTH_BYTES) break;
        u8 *frame = c->input.data() + c->inputStart;
        u16 length = frameLengthRead(frame);
        if (length == 0) return closeConnection(c, "empty frame");
        if (available < FRAME_LENGTH_BYTES + (size_t)length) break;
        if (c->pending() >= INPUT_PAUSE_OUTPUT) {
            c->inputPaused = true;
            return startWrite(c);
        }
        if (applied == FRAMES_PER_TURN) return _scheduleApply(c);
        u8 *payload = frame + FRAME_LENGTH_BYTES;
        bool isLogin = payload[0] == COMMAND_TYPE_LOGIN;
        c->partialSince = 0;
        openBatch(c->net);
        ServerStep step = serverHandleCommand(&c->net->server, &c->core, payload, length, &c->job);
        // A connection closed by its own command has already wiped and emptied its input.
        if (c->closed) return;
        // The password must not linger in the input buffer.
        if (isLogin) sodium_memzero(payload, length);
        c->inputStart += FRAME_LENGTH_BYTES + length;
        if (step == SERVER_STEP_LOGIN_PENDING) return submitLogin(c);
        if (c->core.closeAfterFlush) return startWrite(c);
        if (!c->core.stream.empty()) return _pumpStream(c);
    }
    // No whole frame left: keep the partial one at the front and read on.
    _compactInput(c.get());
    if (c->input.empty())
        c->partialSince = 0;
    else if (c->partialSince == 0)
        c->partialSince = nowSeconds();
    startRead(c);
}

// A client of the other kind (plain on a TLS server, TLS on a plain one) is told with a bare alert
// record, which both kinds of client recognise, and closed.
static bool _refuseOtherProtocol(const ConnPtr &c, const u8 *bytes, size_t n) {
    bool tlsClient = n >= 2 && tlsLooksLikeRecord(bytes, 2);
    const char *why = nullptr;
    if (c->tls.ssl && bytes[0] != 0x16) why = "not TLS: a plain client (--plaintext) on a TLS server";
    if (!c->tls.ssl && tlsClient) why = "TLS from a client, but the server runs with --plaintext";
    if (!why) return false;
    ssize_t sent = send(c->socket.native_handle(), TLS_PROTOCOL_ALERT, sizeof(TLS_PROTOCOL_ALERT),
                        MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    closeConnection(c, why);
    return true;
}

// Received bytes, from the connection's landing buffer or the shared one: plaintext onto the
// input (through TLS when it runs). False when the connection was closed for them.
static bool _takeInput(const ConnPtr &c, u8 *bytes, size_t n) {
    bool first = !c->anyInput;
    c->anyInput = true;
    if (first && _refuseOtherProtocol(c, bytes, n)) {
        sodium_memzero(bytes, n); // a plain client's first bytes may hold its password
        return false;
    }
    bool ok = true;
    const char *why = "";
    if (c->tls.ssl) {
        size_t before = c->sealed.size();
        // The write deadline counts from when output (here the handshake's) began to wait.
        if (c->pending() == 0) c->outputSince = nowSeconds();
        tlsSessionKeepBuffers(&c->tls, c->core.loggedIn);
        ok = tlsSessionReceive(&c->tls, bytes, n, &c->input, &c->sealed, &why);
        c->net->totalOutput += c->sealed.size() - before;
        if (ok && c->sealed.size() > before) startWrite(c);
    } else {
        c->input.insert(c->input.end(), bytes, bytes + n);
    }
    sodium_memzero(bytes, n);
    if (!ok) closeConnection(c, why);
    return ok;
}

void startRead(const ConnPtr &c) {
    if (c->reading || c->closed || c->loginPending || c->applyScheduled || c->core.closeAfterFlush ||
        !c->core.stream.empty())
        return;
    c->reading = true;
    // A read, not a wait for readiness: asio re-arms the socket with a system call for every wait,
    // while a read that finds nothing just queues. Bytes land in the connection's small buffer; a
    // command that fills it goes on in the one shared buffer.
    c->socket.async_read_some(asio::buffer(c->landing), [c](const asio::error_code &error, size_t n) {
        c->reading = false;
        if (c->closed) return sodium_memzero(c->landing, n);
        if (error) return closeConnection(c, error == asio::error::eof ? "hang-up" : "read failed");
        if (!_takeInput(c, c->landing, n)) return;
        if (n == sizeof(c->landing)) {
            Net *net = c->net;
            asio::error_code ec;
            size_t more = c->socket.read_some(asio::buffer(net->readBuffer), ec);
            bool none = ec == asio::error::would_block || ec == asio::error::try_again;
            if (ec && !none) return closeConnection(c, ec == asio::error::eof ? "hang-up" : "read failed");
            if (!none && !_takeInput(c, net->readBuffer, more)) return;
        }
        applyInput(c);
    });
}

} // namespace transport
