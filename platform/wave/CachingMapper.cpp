#include "platform/wave/CachingMapper.h"

#include <cstring>
#include <stdexcept>

namespace platform {

// What one stream did, in order: each buffer written (its bytes' hash and
// size, and what it converted to) and each end of a stretch of sound (what
// the resampler still held). `mapper` is the mapper in its state after the
// last event, so that a stream which follows the whole tape can go on from
// there; it is empty while a stream records onto the tape.
struct CachingMapper::Tape {
    struct Event {
        bool drain = false;
        std::uint64_t hash = 0;
        std::size_t size = 0;
        std::vector<std::uint8_t> output;
    };
    WaveFormat from;
    WaveFormat to;
    std::vector<Event> events;
    std::size_t bytes = 0;
    std::size_t limit = 0;
    bool dead = false;  // grew past the limit: nothing on it is used any more
    std::unique_ptr<FormatMapper> mapper;
};

namespace {

std::shared_ptr<CachingMapper::Tape>& currentTape()
{
    static std::shared_ptr<CachingMapper::Tape> tape;
    return tape;
}

// Identifies a buffer's bytes; eight at a time, so that checking a prompt
// costs a small fraction of converting it.
std::uint64_t hashBytes(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    for (; i < bytes.size(); ++i)
        h = (h ^ bytes[i]) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

void forgetRememberedConversion() { currentTape().reset(); }

CachingMapper::CachingMapper(const WaveFormat& from, const WaveFormat& to) : m_from(from), m_to(to)
{
    if (!isConvertibleSource(from) || !isConvertibleTarget(to))
        throw std::invalid_argument("wave format cannot be converted");
    if (from.rate == to.rate)
        return;  // cheap: converted as it comes
    const auto& tape = currentTape();
    if (tape && !tape->dead && tape->from == from && tape->to == to) {
        m_tape = tape;
        m_mode = Mode::Following;
    } else {
        m_mode = Mode::Recording;
    }
}

CachingMapper::~CachingMapper() { leaveTape(); }

FormatMapper& CachingMapper::own()
{
    if (!m_mapper)
        m_mapper = std::make_unique<FormatMapper>(m_from, m_to);
    return *m_mapper;
}

// Hands the tape's mapper back so that another stream can go on from where
// this one stopped; this stream converts on its own from now on.
void CachingMapper::leaveTape()
{
    if (m_mode == Mode::Recording && m_tape && !m_tape->dead && m_mapper)
        m_tape->mapper = std::move(m_mapper);
    m_mapper.reset();
    m_tape.reset();
    m_mode = Mode::Own;
}

bool CachingMapper::takeTapeMapper()
{
    if (!m_tape || m_tape->dead || !m_tape->mapper || m_pos != m_tape->events.size())
        return false;
    m_mapper = std::move(m_tape->mapper);
    m_mode = Mode::Recording;
    return true;
}

void CachingMapper::record(bool drain, std::uint64_t hash, std::span<const std::uint8_t> in,
                           std::vector<std::uint8_t>& out)
{
    if (!m_tape) {
        // A new tape replaces whatever was remembered: one prompt at a time.
        m_tape = std::make_shared<Tape>();
        m_tape->from = m_from;
        m_tape->to = m_to;
        m_tape->limit = std::size_t{MemoLimitSeconds} * m_to.bytesPerSecond();
        currentTape() = m_tape;
        m_pos = 0;
    }
    Tape::Event e{drain, hash, in.size(), {}};
    if (drain)
        own().drain(e.output);
    else
        own().convert(in, e.output);
    append(out, e.output);
    if (m_tape->dead)
        return;
    if (m_tape->bytes + e.output.size() > m_tape->limit) {
        // Too long to keep: nothing of it is used, and this stream carries on alone.
        m_tape->dead = true;
        m_tape->events = {};
        if (currentTape() == m_tape)
            currentTape().reset();
        m_tape.reset();
        m_mode = Mode::Own;
        return;
    }
    m_tape->bytes += e.output.size();
    m_tape->events.push_back(std::move(e));
    ++m_pos;
}

void CachingMapper::convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out)
{
    m_lastRemembered = false;
    if (m_mode == Mode::Own) {
        own().convert(in, out);
        return;
    }
    const std::uint64_t hash = hashBytes(in);
    if (m_mode == Mode::Following) {
        if (m_tape->dead) {
            leaveTape();
        } else if (m_pos < m_tape->events.size()) {
            const Tape::Event& e = m_tape->events[m_pos];
            if (!e.drain && e.hash == hash && e.size == in.size()) {
                append(out, e.output);
                ++m_pos;
                m_lastRemembered = true;
                return;
            }
            // Different bytes: from the start, a new prompt to remember; later,
            // converted on a fresh mapper (the earlier part came from memory).
            const bool atStart = m_pos == 0;
            leaveTape();
            if (atStart)
                m_mode = Mode::Recording;
        } else if (!takeTapeMapper()) {
            leaveTape();
        }
    }
    if (m_mode == Mode::Recording)
        record(false, hash, in, out);
    else
        own().convert(in, out);
}

void CachingMapper::drain(std::vector<std::uint8_t>& out)
{
    m_lastRemembered = false;
    if (m_mode == Mode::Following) {
        if (!m_tape->dead && m_pos < m_tape->events.size() && m_tape->events[m_pos].drain) {
            append(out, m_tape->events[m_pos].output);
            ++m_pos;
            m_lastRemembered = true;
            return;
        }
        if (!takeTapeMapper())
            leaveTape();
    }
    if (m_mode == Mode::Recording) {
        record(true, 0, {}, out);
        return;
    }
    if (m_mapper)
        m_mapper->drain(out);
}

void CachingMapper::reset()
{
    // A stream reset mid-prompt: what was recorded so far stays useful.
    leaveTape();
}

}  // namespace platform
