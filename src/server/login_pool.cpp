// Password checks on a small pool of threads, fed fairly between addresses.
#include "server/transport_internal.h"

namespace transport {

// ---------------------------------------------------------------------------------------------
// Logins

void hashThreadMain(Net *net) {
    HashPool *pool = &net->hasher;
    for (;;) {
        ConnPtr c;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [pool] { return pool->stopping || !pool->ready.empty(); });
            if (pool->stopping) return;
            c = pool->ready.front();
            pool->ready.pop_front();
        }
        loginJobRun(&c->job);
        asio::post(net->io, [c] {
            Net *own = c->net;
            own->hasher.busy--;
            own->hasher.suspectBusy -= c->hashingSuspect;
            c->hashingSuspect = false;
            c->loginPending = false;
            openBatch(own);
            if (c->closed) {
                serverLoginAbandoned(&own->server, &c->core, &c->job);
            } else {
                ServerStep step = serverLoginFinish(&own->server, &c->core, &c->job);
                if (step == SERVER_STEP_LOGIN_PENDING) {
                    // The name was taken meanwhile: verify against it, at once.
                    c->loginPending = true;
                    own->hasher.byAddress[c->core.address].waiting.push_front(c);
                } else {
                    sodium_memzero(c->job.password.data(), c->job.password.size());
                    c->job.password.clear();
                    startWrite(c);
                    applyInput(c);
                }
            }
            dispatchLogins(own);
        });
    }
}

static f64 _fadedUsage(const AddressLogins *a, f64 now) {
    return a->usage * std::exp2(-(now - a->usageAt) / USAGE_HALF_LIFE);
}

static void _addUsage(AddressLogins *a, f64 now) {
    a->usage = _fadedUsage(a, now) + 1.0;
    a->usageAt = now;
}

// Whether the address's front login goes before the other's.
static bool _goesFirst(const AddressLogins *a, const AddressLogins *other, f64 now) {
    f64 mine = _fadedUsage(a, now), theirs = _fadedUsage(other, now);
    if (mine != theirs) return mine < theirs;
    return a->waiting.front()->loginAskedAt > other->waiting.front()->loginAskedAt;
}

// Hands waiting logins to free threads: each time the one at the front of the address with the
// least use lately, among those not slowed down.
void dispatchLogins(Net *net) {
    HashPool *pool = &net->hasher;
    f64 now = nowSeconds();
    u32 suspectThreads = std::max<u32>(1, (u32)pool->threads.size() - 1);
    while (pool->busy < pool->threads.size()) {
        auto best = pool->byAddress.end();
        bool bestSuspect = false;
        for (auto it = pool->byAddress.begin(); it != pool->byAddress.end();) {
            std::deque<ConnPtr> &q = it->second.waiting;
            for (; !q.empty() && q.front()->closed; q.pop_front())
                _addUsage(&it->second, now);
            if (q.empty() && _fadedUsage(&it->second, now) < 0.01) {
                it = pool->byAddress.erase(it);
                continue;
            }
            // Asked afresh: failures that came in since it arrived may put it off again.
            bool suspect = false;
            bool ready = !q.empty() &&
                         serverLoginWait(&net->server, &q.front()->core, &q.front()->job, &suspect) <= 0.0 &&
                         (!suspect || pool->suspectBusy < suspectThreads);
            if (ready && (best == pool->byAddress.end() || _goesFirst(&it->second, &best->second, now))) {
                best = it;
                bestSuspect = suspect;
            }
            ++it;
        }
        if (best == pool->byAddress.end()) return;
        AddressLogins *a = &best->second;
        _addUsage(a, now);
        ConnPtr c = a->waiting.front();
        c->hashingSuspect = bestSuspect;
        a->waiting.pop_front();
        pool->busy++;
        pool->suspectBusy += c->hashingSuspect;
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->ready.push_back(c);
        pool->wake.notify_one();
    }
}

// A client that gives up while its login waits must not keep its slot for the whole wait. Its
// input is not read meanwhile (commands apply in order), so the socket is only peeked at.
static void _watchHangUp(const ConnPtr &c) {
    if (c->watching || c->closed || !c->loginPending) return;
    c->watching = true;
    c->socket.async_wait(asio::ip::tcp::socket::wait_read, [c](const asio::error_code &ec) {
        c->watching = false;
        if (c->closed || !c->loginPending) return;
        u8 byte;
        ssize_t n = ec ? -1 : recv(c->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            closeConnection(c, "hang-up while its login waited");
    });
}

void submitLogin(const ConnPtr &c) {
    Net *net = c->net;
    c->loginPending = true;
    bool suspect = false;
    c->loginAskedAt = nowSeconds();
    c->loginReadyAt = c->loginAskedAt + serverLoginDelay(&net->server, &c->core, &c->job, &suspect);
    _watchHangUp(c);
    net->hasher.byAddress[c->core.address].waiting.push_back(c);
    dispatchLogins(net);
}

void stopHashing(Net *net) {
    std::lock_guard<std::mutex> lock(net->hasher.mutex);
    net->hasher.stopping = true;
    net->hasher.wake.notify_all();
}

u32 hashThreadCount(const ServerOptions *options) {
    if (options->hashThreads) return options->hashThreads;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

} // namespace transport
