// The adapter over libre and librem: the only file that includes them, so a
// later library version changes this file alone.
//
// One line thread runs the library's loop (re_main) and owns every object of
// the library. Commands arrive through the library's thread-safe queue;
// events leave through an eventfd that the program's loop watches. The
// prompt is paced here, one 20 ms RTP frame at a time on the absolute clock,
// so the window's thread never decides when a packet goes out.
#include "platform/tapi/SipAdapter.h"

#include <cstdint>  // before the library's headers, which assume it

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <re.h>
extern "C" {
#include <rem_dtmf.h>
}
#pragma GCC diagnostic pop

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>
#include <sys/eventfd.h>

namespace platform::telephony::sip {
namespace {

// Payload type offered for telephone-event, with events 0-15, in every SDP this adapter writes.
constexpr int TelephoneEventPt = 101;
constexpr std::uint64_t QuitGraceMs = 600;  // BYE and un-REGISTER get this long before the thread ends
// A registrar that challenges again after our answer has refused the
// password; asking on would only repeat the request with the same password.
constexpr int MaxAuthAnswers = 2;

// Copies libre's pointer-and-length text into a string; a null pointer is read as the empty
// literal.
std::string text(const pl& p) { return std::string(p.p ? p.p : "", p.l); }

// CPU time used so far on the given clock, in seconds.
double cpuSeconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// This form of strerror_r returns a char pointer, either to buf or to a fixed string; the text is
// copied either way before buf goes away.
std::string errorText(int err)
{
    char buf[128];
    return std::string(::strerror_r(err, buf, sizeof buf));
}

// Two threads meet here. The public Adapter methods and takeEvents run on the caller's thread,
// while the libre objects and the members marked as the line thread's are used only on the thread
// running threadMain. The two threads share the command queue, the event list with its eventfd,
// and the playout buffer.
class LibreAdapter final : public Adapter {
public:
    explicit LibreAdapter(const Account& account);
    ~LibreAdapter() override;
    LibreAdapter(const LibreAdapter&) = delete;
    LibreAdapter& operator=(const LibreAdapter&) = delete;

    // Ends the line thread; BYE and un-REGISTER get a moment to leave.
    void stop();

    // Commands only go onto the queue, and the line thread carries them out in order. Before the
    // queue exists or after it is gone, they are dropped.
    void call(CallTag tag, const std::string& uri) override { send({Command::Kind::Call, tag, uri}); }
    void answer(CallTag tag) override { send({Command::Kind::Answer, tag, {}}); }
    void hangUp(CallTag tag) override { send({Command::Kind::HangUp, tag, {}}); }
    // Filled here and drained one frame at a time by pace on the line thread.
    void play(std::span<const std::uint8_t> pcm16le) override { m_audio.push(pcm16le); }
    void flush() override { m_audio.flush(); }
    int eventDescriptor() const override { return m_eventFd; }
    std::vector<Event> takeEvents() override;

private:
    // Credentials asked for one registration or one call.
    struct AuthAsk {
        // Counts the answers given to challenges for one registration or one call; owner lets the
        // static auth handler reach the account.
        LibreAdapter* owner = nullptr;
        int answers = 0;
        bool registration = false;
    };

    struct Command {
        enum class Kind : std::uint8_t { Call, Answer, HangUp, Quit } kind;
        CallTag tag;
        std::string uri;
    };

    // A call on the line thread, with its media.
    struct Call {
        // Static libre handlers receive a Call* as their argument, and owner leads back to the
        // adapter. The Call lives in a unique_ptr, so its address stays fixed while the library
        // holds it.
        LibreAdapter* owner = nullptr;
        AuthAsk auth;
        CallTag tag = 0;
        bool incoming = false;
        bool answered = false;
        sipsess* sess = nullptr;
        sdp_session* sdp = nullptr;
        sdp_media* media = nullptr;
        struct ::rtp_sock* rtp = nullptr;
        dtmf_dec* inBand = nullptr;
        mbuf* packet = nullptr;
        Codec codec = Codec::Pcmu;
        // The far end's telephone-event payload type, or -1 while it has offered none.
        int televPt = -1;
        sa remote{};
        bool mediaKnown = false;
        bool sawKeyEvents = false;  // the far end sends RFC 4733: in-band detection is off
        KeyEventFilter keyEvents;
        // Set when media starts; pace asks it how many frames are due.
        std::optional<FrameClock> clock;
        std::uint32_t timestamp = 0;
        // Only the first packet of the call carries the RTP marker bit.
        bool marker = true;
        tmr pace{};
        tmr reap{};  // releases the call after the library closed it
        // Measured when KAVENO_SIP_TIMING is set: key to the first silent
        // frame, and the CPU the call cost.
        std::uint64_t keyAt = 0;
        // Whether the last frame taken from the playout buffer had audio in it.
        bool sounding = false;
        std::uint64_t startedAt = 0;
        double threadCpuAtStart = 0, processCpuAtStart = 0;
    };

    void send(Command command);
    void emit(Event event);

    // Line thread.
    void threadMain(std::promise<std::string> started);
    std::string setUp();
    void tearDown();
    void onCommand(Command& command);
    void quit();
    void placeCall(CallTag tag, const std::string& uri);
    void answerCall(CallTag tag);
    void endCall(bool tellFarEnd);
    void closeCall(Call& c);
    int newMedia(Call& c);
    bool takeRemoteMedia(Call& c, mbuf* body, bool offer);
    void startMedia(Call& c);
    void pace(Call& c);
    void received(Call& c, const rtp_header& hdr, mbuf* mb);
    std::vector<const char*> routes() const;

    static int authHandler(char** user, char** password, const char* realm, void* arg);
    static void registerResponse(int err, const sip_msg* msg, void* arg);
    static void incomingInvite(const sip_msg* msg, void* arg);
    static int answerHandler(const sip_msg* msg, void* arg);
    static void progressHandler(const sip_msg* msg, void* arg);
    static void establishedHandler(const sip_msg* msg, void* arg);
    static void closeHandler(int err, const sip_msg* msg, void* arg);
    static int offerHandler(mbuf** desc, const sip_msg* msg, void* arg);

    Account m_account;
    int m_eventFd = -1;
    PlayoutBuffer m_audio;
    std::mutex m_eventsMutex;
    // Guarded by m_eventsMutex: the line thread appends and the caller's thread takes.
    std::vector<Event> m_events;
    // Atomic because send reads it on the caller's thread while the line thread sets and clears
    // it.
    std::atomic<mqueue*> m_queue{nullptr};
    std::thread m_thread;

    // Owned by the line thread.
    struct ::sip* m_sip = nullptr;
    dnsc* m_dns = nullptr;
    sipsess_sock* m_sessions = nullptr;
    sipreg* m_registration = nullptr;
    sa m_local{};
    std::string m_routeText;
    // At most one call at a time; a second one is refused while this exists.
    std::unique_ptr<Call> m_call;
    AuthAsk m_registerAuth;
    tmr m_quitTimer{};
    // Read once, when the adapter is made.
    const bool m_timing = std::getenv("KAVENO_SIP_TIMING") != nullptr;
};

// Adapters still running when the program exits: the service that owns
// them is never destroyed, so exit ends their calls and threads.
std::mutex g_liveMutex;
// Guarded by g_liveMutex.
std::set<LibreAdapter*> g_live;

void stopLiveAdapters()
{
    // The set is taken under the lock and the adapters are stopped outside it, because stop joins
    // a thread and the destructor takes the same lock.
    std::set<LibreAdapter*> live;
    {
        const std::lock_guard lock(g_liveMutex);
        live.swap(g_live);
    }
    for (LibreAdapter* a : live)
        a->stop();
}

// Blocks until the line thread has tried to start. A failure does not throw; it becomes the first
// Failed event. The eventfd is made first because the line thread may emit at once.
LibreAdapter::LibreAdapter(const Account& account) : m_account(account)
{
    m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::promise<std::string> started;
    auto result = started.get_future();
    m_thread = std::thread([this, p = std::move(started)]() mutable { threadMain(std::move(p)); });
    const std::string error = result.get();
    if (!error.empty())
        emit({Event::Kind::Failed, 0, 0, 0, false, error, {}});
    // The exit handler is registered once per process, by whichever adapter is made first.
    static const bool atExit = std::atexit(stopLiveAdapters) == 0;
    (void)atExit;
    const std::lock_guard lock(g_liveMutex);
    g_live.insert(this);
}

LibreAdapter::~LibreAdapter()
{
    {
        const std::lock_guard lock(g_liveMutex);
        // Removed from the set first, so the exit handler never stops an adapter that is being
        // destroyed.
        g_live.erase(this);
    }
    // If the exit handler already stopped this adapter, this stop does nothing: the queue is gone
    // so Quit is dropped, and the thread is no longer joinable.
    stop();
    if (m_eventFd >= 0)
        ::close(m_eventFd);
}

// Quit runs after any commands already queued, and join then waits out the grace period that quit
// allows.
void LibreAdapter::stop()
{
    send({Command::Kind::Quit, 0, {}});
    if (m_thread.joinable())
        m_thread.join();
}

void LibreAdapter::send(Command command)
{
    // The command travels as a raw pointer and the queue handler in threadMain takes ownership of
    // it. It is deleted here when there is no queue or the push fails.
    mqueue* q = m_queue.load();
    auto* c = new Command(std::move(command));
    if (!q || mqueue_push(q, 0, c) != 0)
        delete c;
}

// The event is stored before the counter is raised, so a reader woken by the descriptor finds it.
void LibreAdapter::emit(Event event)
{
    {
        const std::lock_guard lock(m_eventsMutex);
        m_events.push_back(std::move(event));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_eventFd, &one, sizeof one);
}

std::vector<Event> LibreAdapter::takeEvents()
{
    std::uint64_t count = 0;
    // Reading resets the eventfd counter to zero. An event emitted between this read and the lock
    // is taken now but leaves the descriptor readable, so the next call returns an empty list.
    [[maybe_unused]] const auto n = ::read(m_eventFd, &count, sizeof count);
    const std::lock_guard lock(m_eventsMutex);
    return std::exchange(m_events, {});
}

// ---- line thread ----------------------------------------------------------

void LibreAdapter::threadMain(std::promise<std::string> started)
{
    // On failure the queue is never made, so every command sent is dropped and the constructor
    // reports the Failed event.
    if (const int err = libre_init()) {
        started.set_value("the SIP library did not start: " + errorText(err));
        return;
    }
    std::string error = setUp();
    mqueue* q = nullptr;
    if (error.empty()) {
        // The queue handler runs on the line thread and frees each command after carrying it out.
        const int err = mqueue_alloc(
            &q,
            [](int, void* data, void* arg) {
                std::unique_ptr<Command> c(static_cast<Command*>(data));
                static_cast<LibreAdapter*>(arg)->onCommand(*c);
            },
            this);
        if (err)
            error = "no command queue: " + errorText(err);
    }
    // Published before the promise is set, so commands sent right after the constructor returns
    // find the queue.
    m_queue.store(q);
    const bool ok = error.empty();
    started.set_value(error);
    // Runs the library loop until re_cancel. When the start failed, the thread goes straight to
    // tearing down whatever setUp made.
    if (ok)
        re_main(nullptr);
    // Cleared before tearDown, so commands sent during shutdown are dropped by send.
    m_queue.store(nullptr);
    tearDown();
    mem_deref(q);
    libre_close();
}

// Steps in order: local address, name resolver, SIP stack, UDP transport, the INVITE listener, the
// outbound route and the registration. The first failure returns its text, and tearDown releases
// whatever was made before it.
std::string LibreAdapter::setUp()
{
    if (sa_set_str(&m_local, m_account.localHost.c_str(), m_account.localPort))
        return "bad local address " + m_account.localHost;
    if (sa_is_any(&m_local)) {
        // The address the far end is to send to must be a real one: the
        // source of the default route, or loopback on a machine without one.
        sa source{};
        if (net_default_source_addr_get(AF_INET, &source) == 0 && sa_isset(&source, SA_ADDR))
            m_local = source;
        else
            sa_set_str(&m_local, "127.0.0.1", 0);
        sa_set_port(&m_local, m_account.localPort);
    }
    // Takes up to 8 of the system's name servers; when they cannot be read, the resolver gets
    // none.
    std::array<sa, 8> servers{};
    std::uint32_t serverCount = servers.size();
    char domain[64] = "";
    if (dns_srv_get(domain, sizeof domain, servers.data(), &serverCount) != 0)
        serverCount = 0;
    if (int err = dnsc_alloc(&m_dns, nullptr, servers.data(), serverCount))
        return "no name resolver: " + errorText(err);
    if (int err = sip_alloc(&m_sip, m_dns, 32, 32, 32, "kaveno", nullptr, nullptr))
        return "the SIP stack did not start: " + errorText(err);
    if (int err = sip_transp_add(m_sip, SIP_TRANSP_UDP, &m_local)) {
        char addr[64];
        sa_ntop(&m_local, addr, sizeof addr);
        return "cannot listen on " + std::string(addr) + ":" + std::to_string(m_account.localPort) + ": " +
            errorText(err);
    }
    if (int err = sipsess_listen(&m_sessions, m_sip, 32, incomingInvite, this))
        return "cannot take calls: " + errorText(err);
    // The outbound proxy goes in as a loose route: "sip:proxy" becomes "sip:proxy;lr", while a
    // value that already holds ";lr" is kept as it is.
    if (!m_account.outbound.empty()) {
        m_routeText = m_account.outbound;
        if (m_routeText.find(";lr") == std::string::npos)
            m_routeText += ";lr";
    }
    if (!m_account.registrar.empty()) {
        // Set before registering, because the library hands this struct to authHandler.
        m_registerAuth = {this, 0, true};
        auto r = routes();
        const int err = sipreg_register(&m_registration, m_sip, m_account.registrar.c_str(), m_account.aor.c_str(),
                                        nullptr, m_account.aor.c_str(), m_account.registerSeconds,
                                        m_account.user.c_str(), r.data(), static_cast<std::uint32_t>(r.size()), 0,
                                        authHandler, &m_registerAuth, false, registerResponse, this, nullptr, nullptr);
        if (err)
            return "cannot register at " + m_account.registrar + ": " + errorText(err);
    }
    return {};
}

// The call and the quit timer go first, then the registration and the INVITE listener, and the SIP
// stack is closed before it and the resolver are released. Each mem_deref returns null, so no
// member is left pointing at released memory.
void LibreAdapter::tearDown()
{
    if (m_call)
        closeCall(*m_call);
    m_call.reset();
    tmr_cancel(&m_quitTimer);
    m_registration = static_cast<sipreg*>(mem_deref(m_registration));
    m_sessions = static_cast<sipsess_sock*>(mem_deref(m_sessions));
    if (m_sip)
        sip_close(m_sip, true);
    m_sip = static_cast<struct ::sip*>(mem_deref(m_sip));
    m_dns = static_cast<dnsc*>(mem_deref(m_dns));
}

// The pointer points into m_routeText and holds while that string is unchanged. No outbound proxy
// gives an empty list with a count of 0.
std::vector<const char*> LibreAdapter::routes() const
{
    if (m_routeText.empty())
        return {};
    return {m_routeText.c_str()};
}

void LibreAdapter::onCommand(Command& command)
{
    switch (command.kind) {
    case Command::Kind::Call:
        placeCall(command.tag, command.uri);
        break;
    case Command::Kind::Answer:
        answerCall(command.tag);
        break;
    case Command::Kind::HangUp:
        // A hang-up for a call that has already ended, or was never placed, does nothing.
        if (m_call && m_call->tag == command.tag)
            endCall(true);
        break;
    case Command::Kind::Quit:
        quit();
        break;
    }
}

void LibreAdapter::quit()
{
    // Hang up and un-register, then give the requests a moment to leave.
    const bool pending = m_call || m_registration;
    // pending is taken first because ending the call and releasing the registration clear both
    // fields; releasing the registration sends the un-REGISTER.
    if (m_call)
        endCall(true);
    m_registration = static_cast<sipreg*>(mem_deref(m_registration));
    // With nothing to send, the loop stops at once; otherwise the timer stops it after
    // QuitGraceMs.
    if (!pending) {
        re_cancel();
        return;
    }
    tmr_start(
        &m_quitTimer, QuitGraceMs, [](void*) { re_cancel(); }, nullptr);
}

// Called by the library for each challenge. Example with MaxAuthAnswers 2: the first and second
// challenges get the account's user and password, and the third gets EACCES. For a registration,
// that third challenge also emits RegistrationFailed with code 401.
int LibreAdapter::authHandler(char** user, char** password, const char*, void* arg)
{
    auto* ask = static_cast<AuthAsk*>(arg);
    LibreAdapter* self = ask->owner;
    if (++ask->answers > MaxAuthAnswers) {
        if (ask->registration)
            self->emit({Event::Kind::RegistrationFailed, 0, 401, 0, false, "Unauthorized", {}});
        return EACCES;
    }
    if (int err = str_dup(user, self->m_account.user.c_str()))
        return err;
    return str_dup(password, self->m_account.password.c_str());
}

void LibreAdapter::registerResponse(int err, const sip_msg* msg, void* arg)
{
    auto* self = static_cast<LibreAdapter*>(arg);
    // A transport error or a missing response gives code 0.
    if (err || !msg)
        self->emit({Event::Kind::RegistrationFailed, 0, 0, 0, false, errorText(err ? err : EPROTO), {}});
    else if (msg->scode < 300) {
        // A success resets the count, so the challenge of a later re-registration is answered
        // again.
        self->m_registerAuth.answers = 0;
        self->emit({Event::Kind::Registered, 0, msg->scode, 0, false, text(msg->reason), {}});
    } else
        self->emit({Event::Kind::RegistrationFailed, 0, msg->scode, 0, false, text(msg->reason), {}});
}

// Builds the media side of a call: an RTP socket on the local address with a port in
// rtpLow..rtpHigh, and an SDP session offering the account's codecs in their order plus
// telephone-event. It also makes an in-band key decoder and the reusable packet buffer. On
// failure, the objects made so far stay in c for closeCall to release.
int LibreAdapter::newMedia(Call& c)
{
    sa rtpAddress = m_local;
    sa_set_port(&rtpAddress, 0);
    if (int err = rtp_listen(
            &c.rtp, IPPROTO_UDP, &rtpAddress, m_account.rtpLow, m_account.rtpHigh, false,
            [](const sa*, const rtp_header* hdr, mbuf* mb, void* arg) {
                auto* call = static_cast<Call*>(arg);
                call->owner->received(*call, *hdr, mb);
            },
            nullptr, &c))
        return err;
    if (int err = sdp_session_alloc(&c.sdp, &m_local))
        return err;
    // The port the RTP socket got is in its local address.
    sa rtpLocal{};
    // The port is read back from the RTP socket, which picked it within the range.
    if (auto* s = static_cast<udp_sock*>(rtp_sock(c.rtp)))
        udp_local_get(s, &rtpLocal);
    if (int err = sdp_media_add(&c.media, c.sdp, "audio", sa_port(&rtpLocal), "RTP/AVP"))
        return err;
    for (Codec codec : m_account.codecs) {
        const std::string pt = std::to_string(payloadType(codec));
        if (int err = sdp_format_add(nullptr, c.media, false, pt.c_str(), codecName(codec), SampleRate, 1, nullptr,
                                     nullptr, nullptr, false, nullptr))
            return err;
    }
    if (int err = sdp_format_add(nullptr, c.media, false, std::to_string(TelephoneEventPt).c_str(), "telephone-event",
                                 SampleRate, 1, nullptr, nullptr, nullptr, false, "0-15"))
        return err;
    sdp_media_set_lattr(c.media, true, "ptime", "%u", FrameMs);
    if (int err = dtmf_dec_alloc(
            &c.inBand, SampleRate, 1,
            [](char digit, void* arg) {
                auto* call = static_cast<Call*>(arg);
                // Once the far end sends telephone-event packets, in-band keys are ignored.
                if (call->sawKeyEvents)
                    return;
                // Starts the key-to-silence measurement when a key cuts into a sounding prompt.
                if (call->sounding && !call->keyAt)
                    call->keyAt = tmr_jiffies();
                call->owner->emit({Event::Kind::Key, call->tag, 0, digit, false, {}, {}});
            },
            &c))
        return err;
    // Header room plus one byte per sample, since G.711 codes each sample in one byte.
    c.packet = mbuf_alloc(RTP_HEADER_SIZE + FrameSamples);
    return c.packet ? 0 : ENOMEM;
}

// Takes the far end's SDP and picks the codec. It returns false, leaving the call as it was, for
// an empty body, SDP that does not decode, no codec in common, or no remote address.
bool LibreAdapter::takeRemoteMedia(Call& c, mbuf* body, bool offer)
{
    if (!body || mbuf_get_left(body) == 0)
        return false;
    if (sdp_decode(c.sdp, body, offer) != 0)
        return false;
    // The first of the far end's formats that we offered too.
    const list* formats = sdp_media_format_lst(c.media, false);
    std::optional<Codec> chosen;
    // The far end's order wins: a remote PCMA-then-PCMU list against our pcmu,pcma chooses PCMA.
    for (le* e = formats ? formats->head : nullptr; e && !chosen; e = e->next) {
        const auto* f = static_cast<const sdp_format*>(e->data);
        for (Codec codec : m_account.codecs)
            if (f->name && ::strcasecmp(f->name, codecName(codec)) == 0 && f->srate == SampleRate)
                chosen = codec;
    }
    const sa* address = sdp_media_raddr(c.media);
    if (!chosen || !address || !sa_isset(address, SA_ALL))
        return false;
    c.codec = *chosen;
    const sdp_format* telev = sdp_media_rformat(c.media, "telephone-event");
    c.televPt = telev ? telev->pt : -1;
    c.remote = *address;
    c.mediaKnown = true;
    return true;
}

void LibreAdapter::placeCall(CallTag tag, const std::string& uri)
{
    if (m_call) {  // one call at a time on a line
        // The busy Ended event goes to the new tag; the call in progress is untouched.
        emit({Event::Kind::Ended, tag, 486, 0, false, "line busy", {}});
        return;
    }
    m_call = std::make_unique<Call>();
    Call& c = *m_call;
    c.owner = this;
    c.auth.owner = this;
    c.tag = tag;
    mbuf* offer = nullptr;
    // The offer is built first, then the INVITE is sent, and c is handed to every handler as its
    // argument.
    int err = newMedia(c);
    if (!err)
        err = sdp_encode(&offer, c.sdp, true);
    if (!err) {
        auto r = routes();
        err = sipsess_connect(&c.sess, m_sessions, uri.c_str(), nullptr, m_account.aor.c_str(), m_account.user.c_str(),
                              r.data(), static_cast<std::uint32_t>(r.size()), "application/sdp", offer, authHandler,
                              &c.auth, false, offerHandler, answerHandler, progressHandler, establishedHandler, nullptr,
                              nullptr, closeHandler, &c, nullptr);
    }
    mem_deref(offer);
    // On failure no session remains, so the Ended event with code 0 comes from here.
    if (err) {
        closeCall(c);
        m_call.reset();
        emit({Event::Kind::Ended, tag, 0, 0, false, "cannot place the call: " + errorText(err), {}});
    }
}

void LibreAdapter::incomingInvite(const sip_msg* msg, void* arg)
{
    auto* self = static_cast<LibreAdapter*>(arg);
    // A second INVITE while a call exists is refused with 486 on the spot.
    if (self->m_call) {
        sip_treply(nullptr, self->m_sip, msg, 486, "Busy Here");
        return;
    }
    // Incoming tags count up from 0x80000000, using one counter shared by every adapter in the
    // process.
    static std::atomic<CallTag> nextIncoming{0x80000000u};
    self->m_call = std::make_unique<Call>();
    Call& c = *self->m_call;
    c.owner = self;
    c.auth.owner = self;
    c.tag = nextIncoming++;
    c.incoming = true;
    int err = self->newMedia(c);
    // An INVITE without an offer, or with no codec in common, is refused with 488.
    if (!err && !self->takeRemoteMedia(c, msg->mb, true))
        err = EPROTO;
    // Replies 180 Ringing; the 200 waits for answerCall.
    if (!err)
        err = sipsess_accept(&c.sess, self->m_sessions, msg, 180, "Ringing", self->m_account.user.c_str(),
                             "application/sdp", nullptr, authHandler, &c.auth, false, offerHandler, answerHandler,
                             establishedHandler, nullptr, nullptr, closeHandler, &c, nullptr);
    if (err) {
        sip_treply(nullptr, self->m_sip, msg, 488, "Not Acceptable Here");
        self->closeCall(c);
        self->m_call.reset();
        return;
    }
    // text carries the user part of the caller's From address, and name carries its display name.
    self->emit({Event::Kind::Incoming, c.tag, 0, 0, false, text(msg->from.uri.user), text(msg->from.dname)});
}

void LibreAdapter::answerCall(CallTag tag)
{
    // Only the current, incoming, not yet answered call can be answered; anything else is ignored.
    if (!m_call || m_call->tag != tag || !m_call->incoming || m_call->answered)
        return;
    Call& c = *m_call;
    mbuf* answer = nullptr;
    int err = sdp_encode(&answer, c.sdp, false);
    if (!err)
        err = sipsess_answer(c.sess, 200, "OK", answer, nullptr);
    mem_deref(answer);
    // endCall(true) rejects the still unanswered call with 486, and the Ended event tells the line
    // why.
    if (err) {
        endCall(true);
        emit({Event::Kind::Ended, tag, 0, 0, false, "cannot answer: " + errorText(err), {}});
        return;
    }
    c.answered = true;
    startMedia(c);
    emit({Event::Kind::Answered, tag, 200, 0, false, {}, {}});
}

int LibreAdapter::offerHandler(mbuf** desc, const sip_msg* msg, void* arg)
{
    // A re-INVITE: take the new address and answer with what we have.
    auto* c = static_cast<Call*>(arg);
    // A re-offer that cannot be used keeps the earlier media, and the answer is still our current
    // SDP.
    c->owner->takeRemoteMedia(*c, msg->mb, true);
    return sdp_encode(desc, c->sdp, false);
}

int LibreAdapter::answerHandler(const sip_msg* msg, void* arg)
{
    auto* c = static_cast<Call*>(arg);
    // The answer's media for an outgoing call. A failure leaves mediaKnown as it was, and pace
    // then sends no packets.
    c->owner->takeRemoteMedia(*c, msg->mb, false);
    return 0;
}

void LibreAdapter::progressHandler(const sip_msg* msg, void* arg)
{
    auto* c = static_cast<Call*>(arg);
    // Early media is not played, but its description may be the only one
    // the far end sends.
    if (msg->mb && mbuf_get_left(msg->mb) && !c->mediaKnown)
        c->owner->takeRemoteMedia(*c, msg->mb, false);
    // Every provisional response becomes a Progress event carrying its status code.
    c->owner->emit({Event::Kind::Progress, c->tag, msg->scode, 0, false, text(msg->reason), {}});
}

void LibreAdapter::establishedHandler(const sip_msg*, void* arg)
{
    auto* c = static_cast<Call*>(arg);
    if (c->incoming)
        return;  // reported when we answered
    c->answered = true;
    c->owner->startMedia(*c);
    c->owner->emit({Event::Kind::Answered, c->tag, 200, 0, false, {}, {}});
}

// Maps the end of a session to an Ended event. A response gives its status and reason, ECONNRESET
// a far-end hang-up with code 0, ETIMEDOUT code 408, and anything else code 0 with the error's
// text. Example: a 486 Busy Here gives code 486 and text "Busy Here".
void LibreAdapter::closeHandler(int err, const sip_msg* msg, void* arg)
{
    auto* c = static_cast<Call*>(arg);
    LibreAdapter* self = c->owner;
    Event e{Event::Kind::Ended, c->tag, 0, 0, false, {}, {}};
    if (msg && !msg->req) {
        e.code = msg->scode;
        e.text = text(msg->reason);
    } else if (err == ECONNRESET) {
        e.farHangUp = true;
        e.text = "hung up by the far end";
    } else if (err == ETIMEDOUT) {
        e.code = 408;
        e.text = "no response";
    } else {
        e.text = errorText(err ? err : EPROTO);
    }
    self->emit(std::move(e));
    // Not released inside the library's own handler: a moment later.
    tmr_start(
        &c->reap, 0, [](void* a) { static_cast<Call*>(a)->owner->endCall(false); }, c);
}

// tellFarEnd is false when the library has already closed the session, so nothing more is sent.
void LibreAdapter::endCall(bool tellFarEnd)
{
    if (!m_call)
        return;
    Call& c = *m_call;
    // An offered call not yet answered is rejected with 486; any other call ends when closeCall
    // releases the session.
    if (c.incoming && !c.answered && c.sess && tellFarEnd)
        sipsess_reject(c.sess, 486, "Busy Here", nullptr);
    closeCall(c);
    m_call.reset();
    // Otherwise leftover prompt audio would start playing into the next call.
    m_audio.flush();
}

void LibreAdapter::closeCall(Call& c)
{
    if (m_timing && c.startedAt) {
        // The CPU share is CPU seconds over wall seconds: a 30 s call whose line thread used 0.3 s
        // prints 1.00%.
        const double wall = static_cast<double>(tmr_jiffies() - c.startedAt) / 1000;
        if (wall > 0)
            std::fprintf(stderr, "sip timing: call of %.1f s: line thread %.2f%%, whole program %.2f%% of a core\n",
                         wall, 100 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c.threadCpuAtStart) / wall,
                         100 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - c.processCpuAtStart) / wall);
        c.startedAt = 0;
    }
    // Both timers are cancelled before the Call can be freed, so neither fires on freed memory.
    tmr_cancel(&c.pace);
    tmr_cancel(&c.reap);
    // Releasing the session sends BYE, or CANCEL before an answer.
    c.sess = static_cast<sipsess*>(mem_deref(c.sess));
    c.rtp = static_cast<struct ::rtp_sock*>(mem_deref(c.rtp));
    c.media = nullptr;
    c.sdp = static_cast<sdp_session*>(mem_deref(c.sdp));
    c.inBand = static_cast<dtmf_dec*>(mem_deref(c.inBand));
    c.packet = static_cast<mbuf*>(mem_deref(c.packet));
}

// Sending starts at the answer: the frame clock counts from now, the RTP timestamp starts at a
// random value, and the first pace runs at once.
void LibreAdapter::startMedia(Call& c)
{
    m_audio.flush();  // nothing of an earlier call leaks into this one
    c.startedAt = tmr_jiffies();
    c.threadCpuAtStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    c.processCpuAtStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    c.clock.emplace(tmr_jiffies());
    c.timestamp = static_cast<std::uint32_t>(rand_u32());
    pace(c);
}

void LibreAdapter::pace(Call& c)
{
    // due says how many frames are owed at this moment, so after a late timer several frames go
    // out in one burst.
    const std::uint32_t frames = c.clock->due(tmr_jiffies());
    std::array<std::int16_t, FrameSamples> pcm{};
    for (std::uint32_t i = 0; i < frames; ++i) {
        // take reports whether the frame it gave had audio in it.
        c.sounding = m_audio.take(pcm);
        if (m_timing && c.keyAt && !c.sounding) {
            std::fprintf(stderr, "sip timing: key to silence %llu ms\n",
                         static_cast<unsigned long long>(tmr_jiffies() - c.keyAt));
            c.keyAt = 0;
        }
        // Until the far end's media is known, frames are taken and counted but not sent.
        if (c.mediaKnown) {
            // pos and end start past the header room, because rtp_send writes the header into the
            // bytes before pos.
            c.packet->pos = RTP_HEADER_SIZE;
            c.packet->end = RTP_HEADER_SIZE;
            for (std::int16_t s : pcm)
                mbuf_write_u8(c.packet, encodeSample(c.codec, s));
            c.packet->pos = RTP_HEADER_SIZE;
            rtp_send(c.rtp, &c.remote, false, c.marker, static_cast<std::uint8_t>(payloadType(c.codec)), c.timestamp,
                     c.packet);
            c.marker = false;
        }
        // The timestamp advances by one frame even when nothing was sent, so it keeps pace with
        // the clock.
        c.timestamp += FrameSamples;
    }
    const std::uint64_t now = tmr_jiffies();
    const std::uint64_t next = c.clock->nextMs();
    // Re-armed for the next frame boundary; a boundary that has already passed gives 0 ms.
    tmr_start(
        &c.pace, next > now ? next - now : 0,
        [](void* arg) {
            auto* call = static_cast<Call*>(arg);
            call->owner->pace(*call);
        },
        &c);
}

void LibreAdapter::received(Call& c, const rtp_header& hdr, mbuf* mb)
{
    // Audio and keys that arrive before the answer are ignored.
    if (!c.answered)
        return;
    const std::span<const std::uint8_t> payload(mbuf_buf(mb), mbuf_get_left(mb));
    if (c.televPt >= 0 && hdr.pt == c.televPt) {
        c.sawKeyEvents = true;
        // accept decides from the RTP timestamp and payload whether the packet gives a new key.
        if (const auto key = c.keyEvents.accept(hdr.ts, payload)) {
            if (c.sounding && !c.keyAt)
                c.keyAt = tmr_jiffies();
            emit({Event::Kind::Key, c.tag, 0, *key, false, {}, {}});
        }
        return;
    }
    if (hdr.pt != payloadType(Codec::Pcmu) && hdr.pt != payloadType(Codec::Pcma))
        return;
    // The first telephone-event packet turns in-band detection off for the rest of the call.
    if (c.sawKeyEvents || payload.empty())
        return;
    // Decoded by the packet's own payload type, not by the negotiated codec.
    const Codec codec = hdr.pt == payloadType(Codec::Pcmu) ? Codec::Pcmu : Codec::Pcma;
    std::array<std::int16_t, 480> pcm{};
    // At most 480 samples, 60 ms at 8 kHz, are probed per packet; the rest of a longer packet is
    // skipped.
    const std::size_t n = std::min(payload.size(), pcm.size());
    for (std::size_t i = 0; i < n; ++i)
        pcm[i] = decodeSample(codec, payload[i]);
    dtmf_dec_probe(c.inBand, pcm.data(), n);
}

}  // namespace

std::unique_ptr<Adapter> startLibreAdapter(const Account& account) { return std::make_unique<LibreAdapter>(account); }

}  // namespace platform::telephony::sip
