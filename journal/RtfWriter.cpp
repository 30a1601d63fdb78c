#include "journal/RtfWriter.h"

#include "journal/LineIndex.h"
#include "journal/PiecePool.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace journal {

namespace {

// \ansicpg1251 and \fcharset204 both name the code page, so readers that look at only one of
// them still decode the Cyrillic half; \fs16 is 8 pt in half-points, the size the viewer shows.
constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 MS Sans Serif;}}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs16 ";
// The CR LF after \par ends the control word, so a digit or space opening the next line stays
// text; readers ignore the CR LF itself.
constexpr std::string_view kParagraph = "\\par\r\n";
constexpr std::string_view kTrailer = "}";

// No byte of text is written as more than this.
constexpr std::size_t kMaxPieceSize = kParagraph.size();

// How each byte of text is written: up to four bytes, padded so that every one is copied with the
// same constant-size store, and how many of them count.
struct Escapes {
    std::array<std::uint32_t, 256> bytes{};
    std::array<std::uint8_t, 256> sizes{};  // 0 for CR and LF, which end a line instead
};

constexpr Escapes MakeEscapes() {
    constexpr char kHex[] = "0123456789abcdef";
    const auto word = [](unsigned a, unsigned b, unsigned c, unsigned d) {
        return static_cast<std::uint32_t>(a | b << 8 | c << 16 | d << 24);
    };
    Escapes escapes;
    for (unsigned b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') {
            escapes.sizes[b] = 0;
        } else if (b == '\\' || b == '{' || b == '}') {
            escapes.bytes[b] = word('\\', b, 0, 0);
            escapes.sizes[b] = 2;
        } else if (b < 0x20 || b >= 0x80) {
            // RTF is 7-bit text, and readers drop or misread raw control bytes; \'hh brings each
            // of them back as it was.
            escapes.bytes[b] = word('\\', '\'', static_cast<unsigned char>(kHex[b >> 4]),
                                    static_cast<unsigned char>(kHex[b & 0xF]));
            escapes.sizes[b] = 4;
        } else {
            escapes.bytes[b] = b;
            escapes.sizes[b] = 1;
        }
    }
    return escapes;
}
constexpr Escapes kEscapes = MakeEscapes();

// The escaping loops. Each writes [in, stop) of a text that ends at `textEnd` to `out`, with
// room for kMaxPieceSize bytes a byte of [in, stop), and returns where it stopped reading: at
// `stop`, or one past it when the CR before `stop` begins a CR LF. Only reads and writes inside
// those bounds, though a vector store may write past what it leaves behind.

// One byte, or the line break it begins.
inline const char* EscapeOne(const char* in, const char* textEnd, char*& out) {
    const auto byte = static_cast<unsigned char>(*in);
    const std::uint8_t size = kEscapes.sizes[byte];
    if (size != 0) {
        std::memcpy(out, &kEscapes.bytes[byte], sizeof(std::uint32_t));
        out += size;
        return in + 1;
    }
    std::memcpy(out, kParagraph.data(), kParagraph.size());
    out += kParagraph.size();
    return in + LineBreakLength(std::string_view(in, static_cast<std::size_t>(textEnd - in)), 0);
}

const char* EscapePortable(const char* in, const char* stop, const char* textEnd, char*& out) {
    while (in < stop) {
        in = EscapeOne(in, textEnd, out);
    }
    return in;
}

#if defined(__x86_64__)

// The bytes of 16 that are not written as they are: controls, CR and LF among them, and
// 0x80..0xFF (below 0x20 as signed bytes), and \ { }.
inline int SpecialBytes(__m128i v) {
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i open = _mm_cmpeq_epi8(v, _mm_set1_epi8('{'));
    const __m128i close = _mm_cmpeq_epi8(v, _mm_set1_epi8('}'));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, backslash), _mm_or_si128(open, close)));
}

// Copies the plain bytes that open the next 16, all 16 stored whatever they are: whether all
// of them were plain. Otherwise `in` is left at the first byte to escape.
inline bool CopyPlainHead(const char*& in, char*& out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const int special = SpecialBytes(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned plain =
        special == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(special)));
    in += plain;
    out += plain;
    return special == 0;
}

// Runs of plain bytes are copied 16 at a time; the rest goes a byte at a time.
const char* EscapeSse2(const char* in, const char* stop, const char* textEnd, char*& out) {
    while (stop - in >= 16) {
        if (!CopyPlainHead(in, out)) {
            in = EscapeOne(in, textEnd, out);
        }
    }
    return EscapePortable(in, stop, textEnd, out);
}

// As the SSE2 form, and a run of 0x80..0xFF, the Cyrillic letters, is written as \'hh 16 at a
// time: the hex digits looked up with a byte shuffle and laced between the \' pairs.
__attribute__((target("avx2"))) const char* EscapeAvx2(const char* in, const char* stop,
                                                       const char* textEnd, char*& out) {
    const __m128i hex = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                      'c', 'd', 'e', 'f');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i quote = _mm_set1_epi16(static_cast<short>('\\' | '\'' << 8));
    while (stop - in >= 16) {
        if (CopyPlainHead(in, out) || stop - in < 16) {
            continue;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        const auto run = static_cast<unsigned>(__builtin_ctz(~high));
        if (run == 0) {
            in = EscapeOne(in, textEnd, out);
            continue;
        }
        const __m128i upper = _mm_shuffle_epi8(hex, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i lower = _mm_shuffle_epi8(hex, _mm_and_si128(v, nibble));
        const __m128i first = _mm_unpacklo_epi8(upper, lower);
        const __m128i second = _mm_unpackhi_epi8(upper, lower);
        auto* to = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(quote, first));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(quote, first));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(quote, second));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(quote, second));
        in += run;
        out += 4 * run;
    }
    return EscapePortable(in, stop, textEnd, out);
}

#endif

using EscapeLoop = const char* (*)(const char*, const char*, const char*, char*&);

EscapeLoop EscapeLoopFor(Isa isa) {
    switch (isa) {
#if defined(__x86_64__)
        case Isa::kAvx2:
            return EscapeAvx2;
        case Isa::kSse2:
            return EscapeSse2;
#endif
        default:
            return EscapePortable;
    }
}

// Large enough that one sink call per chunk costs nothing next to filling it, small enough to
// stay in cache.
constexpr std::size_t kChunkSize = 64 * 1024;

unsigned ThreadsFor(const RtfWork& work) {
    if (work.threads > 0) {
        return work.threads;
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace

namespace {

// The document's bytes gathered into chunks on their way to the sink.
class ChunkOut {
public:
    explicit ChunkOut(ByteSink& sink) : sink_(sink), chunk_(std::make_unique<char[]>(kChunkSize)) {}

    std::size_t Room() const { return kChunkSize - used_; }
    char* Cursor() { return chunk_.get() + used_; }
    void Advance(std::size_t bytes) { used_ += bytes; }

    bool Put(std::string_view bytes) {
        if (failed_) {
            return false;
        }
        while (!bytes.empty()) {
            if (Room() == 0 && !Flush()) {
                return false;
            }
            const std::size_t n = std::min(Room(), bytes.size());
            std::memcpy(Cursor(), bytes.data(), n);
            Advance(n);
            bytes.remove_prefix(n);
        }
        return true;
    }

    // Bytes too many to copy through a chunk: the chunk filled up from them first, then whole
    // chunks' worth written from where they are, so the sink still gets writes of whole chunks.
    bool PutWhole(std::string_view bytes) {
        if (failed_) {
            return false;
        }
        if (used_ != 0) {
            const std::size_t n = std::min(Room(), bytes.size());
            std::memcpy(Cursor(), bytes.data(), n);
            Advance(n);
            bytes.remove_prefix(n);
            if (Room() != 0 || !Flush()) {
                return !failed_;
            }
        }
        const std::size_t whole = bytes.size() - bytes.size() % kChunkSize;
        if (whole != 0 && !sink_.write(bytes.substr(0, whole))) {
            failed_ = true;
            return false;
        }
        return Put(bytes.substr(whole));
    }

    bool Flush() {
        if (failed_) {
            return false;
        }
        if (used_ == 0) {
            return true;
        }
        failed_ = !sink_.write(std::string_view(chunk_.get(), used_));
        used_ = 0;
        return !failed_;
    }

    bool Failed() const { return failed_; }

private:
    ByteSink& sink_;
    bool failed_ = false;
    std::unique_ptr<char[]> chunk_;
    std::size_t used_ = 0;
};

}  // namespace

class RtfStreamWriter::Chunks : public ChunkOut {
public:
    using ChunkOut::ChunkOut;
};

// Pieces of the text escaped on threads while the text goes on coming, and written to the sink
// in order by the thread that feeds them. A piece never ends between the CR and LF of a break,
// so each is escaped alone.
class RtfStreamWriter::Pieces {
public:
    Pieces(EscapeLoop loop, std::size_t pieceBytes, unsigned threads)
        : escape_(loop),
          pieceBytes_(pieceBytes),
          threads_(threads),
          ahead_(2 * std::size_t{threads}) {}

    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    ~Pieces() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        // Each ends with the piece it is escaping.
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    // Takes what it can of `text`, which is left holding the rest: all of it unless a piece
    // could not be had, when std::bad_alloc is thrown.
    bool add(std::string_view& text, Chunks& out) {
        // An LF that comes after a piece's last CR in a later feed is a break of its own: the
        // LF of that CR's break was taken off by the writer. Kept apart from the CR, in the next
        // piece, so that the two are not read as one CR LF.
        if (filling_ && filling_->size > 0 && filling_->text[filling_->size - 1] == '\r' &&
            !text.empty() && text.front() == '\n' && !submit(out, ahead_)) {
            return false;
        }
        while (!text.empty()) {
            if (!filling_) {
                filling_ = freshPiece();
            }
            Piece& piece = *filling_;
            std::size_t n = std::min(text.size(), pieceBytes_ - piece.size);
            // The LF of a CR LF goes with its CR; the piece has room for one byte more.
            if (n < text.size() && text[n - 1] == '\r' && text[n] == '\n') {
                ++n;
            }
            std::memcpy(piece.text.get() + piece.size, text.data(), n);
            piece.size += n;
            text.remove_prefix(n);
            if (piece.size >= pieceBytes_ && !submit(out, ahead_)) {
                return false;
            }
        }
        return true;
    }

    // Writes every piece taken.
    bool finish(Chunks& out) { return filling_ ? submit(out, 0) : drain(out, 0); }

private:
    enum class State : std::uint8_t { kQueued, kEscaping, kEscaped };

    struct Piece {
        std::unique_ptr<char[]> text;
        std::size_t size = 0;
        std::unique_ptr<char[]> rtf;
        std::size_t rtfSize = 0;
        State state = State::kQueued;
    };

    std::unique_ptr<Piece> freshPiece() {
        {
            const std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<Piece> piece = std::move(spare_.back());
                spare_.pop_back();
                piece->size = 0;
                return piece;
            }
        }
        auto piece = std::make_unique<Piece>();
        piece->text = std::make_unique_for_overwrite<char[]>(pieceBytes_ + 1);
        piece->rtf = std::make_unique_for_overwrite<char[]>((pieceBytes_ + 1) * kMaxPieceSize);
        return piece;
    }

    void escape(Piece& piece) const {
        const char* const text = piece.text.get();
        char* out = piece.rtf.get();
        escape_(text, text + piece.size, text + piece.size, out);
        piece.rtfSize = static_cast<std::size_t>(out - piece.rtf.get());
    }

    // Hands the filling piece over, then writes pieces until no more than `keep` wait.
    bool submit(Chunks& out, std::size_t keep) {
        if (workers_.empty() && !triedWorkers_) {
            triedWorkers_ = true;
            for (unsigned i = 1; i < threads_; ++i) {
                try {
                    workers_.emplace_back([this] { escapeAhead(); });
                } catch (const std::system_error&) {
                    // Fewer threads: the feeding one does the rest.
                    break;
                }
            }
        }
        {
            const std::lock_guard lock(mutex_);
            filling_->state = State::kQueued;
            order_.push_back(std::move(filling_));
        }
        changed_.notify_all();
        return drain(out, keep);
    }

    Piece* firstQueued() const {
        for (const std::unique_ptr<Piece>& piece : order_) {
            if (piece->state == State::kQueued) {
                return piece.get();
            }
        }
        return nullptr;
    }

    // Writes the escaped pieces at the front, and escapes or waits until no more than `keep`
    // pieces are left.
    bool drain(Chunks& out, std::size_t keep) {
        std::unique_lock lock(mutex_);
        while (true) {
            while (!order_.empty() && order_.front()->state == State::kEscaped) {
                std::unique_ptr<Piece> piece = std::move(order_.front());
                order_.pop_front();
                lock.unlock();
                const bool written =
                    out.PutWhole(std::string_view(piece->rtf.get(), piece->rtfSize));
                lock.lock();
                spare_.push_back(std::move(piece));
                if (!written) {
                    return false;
                }
            }
            if (order_.size() <= keep) {
                return true;
            }
            if (Piece* piece = firstQueued()) {
                escapeUnlocked(lock, *piece);
            } else {
                changed_.wait(lock);
            }
        }
    }

    void escapeAhead() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return stopped_ || firstQueued() != nullptr; });
            if (stopped_) {
                return;
            }
            escapeUnlocked(lock, *firstQueued());
        }
    }

    // Escapes a queued piece with the lock let go meanwhile, and tells the others it is done.
    void escapeUnlocked(std::unique_lock<std::mutex>& lock, Piece& piece) {
        piece.state = State::kEscaping;
        lock.unlock();
        escape(piece);
        lock.lock();
        piece.state = State::kEscaped;
        changed_.notify_all();
    }

    const EscapeLoop escape_;
    const std::size_t pieceBytes_;
    const unsigned threads_;
    // How many pieces may wait for the sink: enough to keep every thread busy.
    const std::size_t ahead_;
    // The piece being filled, which only the feeding thread sees.
    std::unique_ptr<Piece> filling_;
    bool triedWorkers_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the pieces handed over, in the text's order, with their states; the
    // pieces written, kept to be filled again, as fresh memory is slow to touch; the end.
    std::deque<std::unique_ptr<Piece>> order_;
    std::vector<std::unique_ptr<Piece>> spare_;
    bool stopped_ = false;
    // Joined before the rest goes.
    std::vector<std::thread> workers_;
};

RtfStreamWriter::RtfStreamWriter(ByteSink& sink, const RtfWork& work)
    : isa_(work.isa.value_or(RunnableIsas().back())),
      // One thread writes everything itself.
      pieceBytes_(ThreadsFor(work) > 1 ? std::max<std::size_t>(work.pieceBytes, 1) : SIZE_MAX),
      out_(std::make_unique<Chunks>(sink)) {
    if (pieceBytes_ != SIZE_MAX) {
        pieces_ = std::make_unique<Pieces>(EscapeLoopFor(isa_), pieceBytes_, ThreadsFor(work));
    }
}

RtfStreamWriter::~RtfStreamWriter() = default;

bool RtfStreamWriter::begin() {
    return out_->Put(kHeader);
}

bool RtfStreamWriter::writeHere(std::string_view text) {
    Chunks& out = *out_;
    const EscapeLoop escape = EscapeLoopFor(isa_);
    const char* in = text.data();
    const char* const end = in + text.size();
    while (in < end) {
        if (out.Room() < kMaxPieceSize && !out.Flush()) {
            return false;
        }
        const std::size_t batch =
            std::min(static_cast<std::size_t>(end - in), out.Room() / kMaxPieceSize);
        char* const start = out.Cursor();
        char* cursor = start;
        // Looks past the batch, not just inside it, so a CR LF split across two batches is
        // still one line break.
        in = escape(in, in + batch, end, cursor);
        out.Advance(static_cast<std::size_t>(cursor - start));
    }
    return true;
}

bool RtfStreamWriter::feed(std::string_view text) {
    if (out_->Failed()) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    if (pendingReturn_ && text.front() == '\n') {
        text.remove_prefix(1);
    }
    // A CR at the end is written as a break now; only the LF after it is left to decide.
    pendingReturn_ = !text.empty() && text.back() == '\r';

    if (writtenHere_ < pieceBytes_ && !text.empty()) {
        std::size_t n = std::min(text.size(), pieceBytes_ - writtenHere_);
        if (n < text.size() && text[n - 1] == '\r' && text[n] == '\n') {
            ++n;
        }
        if (!writeHere(text.substr(0, n))) {
            return false;
        }
        writtenHere_ += n;
        text.remove_prefix(n);
    }
    if (text.empty()) {
        return true;
    }
    try {
        return pieces_->add(text, *out_);
    } catch (const std::bad_alloc&) {
        // No memory for another piece: what was handed over is written, and the rest goes
        // through the chunk on this thread from now on.
        writtenHere_ = 0;
        pieceBytes_ = SIZE_MAX;
        return pieces_->finish(*out_) && writeHere(text);
    }
}

bool RtfStreamWriter::finish() {
    if (writtenHere_ >= pieceBytes_ && !pieces_->finish(*out_)) {
        return false;
    }
    return out_->Put(kTrailer) && out_->Flush();
}

bool WriteRtf(std::string_view text, ByteSink& sink, const RtfWork& work) {
    RtfStreamWriter writer(sink, work);
    return writer.begin() && writer.feed(text) && writer.finish();
}

namespace {

// A piece of a text read through a store, escaped. It is escaped alone, so an LF opening it
// whose CR ended the piece before is written as a break of its own: taken off when written.
struct EscapedPiece {
    std::unique_ptr<char[]> rtf;
    std::size_t size = 0;
    bool startsWithLf = false;
    bool endsWithCr = false;
};

// About a piece's worth of text in whole blocks.
std::size_t BlocksAPiece(const TextStore& store, std::size_t pieceBytes) {
    const std::size_t blocks = store.blockCount();
    if (blocks == 0) {
        return 1;
    }
    const std::uint64_t average = std::max<std::uint64_t>(store.size() / blocks, 1);
    return static_cast<std::size_t>(std::max<std::uint64_t>(pieceBytes / average, 1));
}

}  // namespace

RtfOutcome WriteRtf(TextReader& reader, ByteSink& sink,
                    const std::function<bool(std::uint64_t written)>& goOn, const RtfWork& work) {
    ChunkOut out(sink);
    if (!out.Put(kHeader)) {
        return RtfOutcome::kSinkFailed;
    }
    const std::shared_ptr<const TextStore>& store = reader.store();
    const EscapeLoop escape = EscapeLoopFor(work.isa.value_or(RunnableIsas().back()));
    const std::size_t blocks = store ? store->blockCount() : 0;
    const std::size_t pieceBlocks =
        store ? BlocksAPiece(*store, std::max<std::size_t>(work.pieceBytes, 1)) : 1;
    const std::uint64_t pieces = (blocks + pieceBlocks - 1) / pieceBlocks;
    const auto blocksOf = [&](std::uint64_t index) {
        const auto first = static_cast<std::size_t>(index) * pieceBlocks;
        return std::pair(first, std::min(blocks, first + pieceBlocks));
    };

    const auto escapePiece = [&](std::uint64_t index, TextReader& pieceReader,
                                 std::string& buffer) -> std::optional<EscapedPiece> {
        const auto [first, end] = blocksOf(index);
        std::string_view text;
        if (const auto whole = store->whole()) {
            const std::uint64_t begin = store->blockStart(first);
            text = whole->substr(static_cast<std::size_t>(begin),
                                 static_cast<std::size_t>(store->blockStart(end) - begin));
        } else {
            buffer.clear();
            if (!pieceReader.readBlocks(first, end - first, buffer)) {
                return std::nullopt;
            }
            text = buffer;
        }
        EscapedPiece piece;
        piece.rtf = std::make_unique_for_overwrite<char[]>(text.size() * kMaxPieceSize);
        char* cursor = piece.rtf.get();
        escape(text.data(), text.data() + text.size(), text.data() + text.size(), cursor);
        piece.size = static_cast<std::size_t>(cursor - piece.rtf.get());
        piece.startsWithLf = !text.empty() && text.front() == '\n';
        piece.endsWithCr = !text.empty() && text.back() == '\r';
        return piece;
    };

    bool endedInCr = false;
    bool stopped = false;
    const auto writePiece = [&](std::uint64_t index, EscapedPiece& piece) {
        if (goOn && !goOn(store->blockStart(blocksOf(index).first))) {
            stopped = true;
            return false;
        }
        std::string_view rtf(piece.rtf.get(), piece.size);
        if (endedInCr && piece.startsWithLf) {
            rtf.remove_prefix(kParagraph.size());
        }
        if (piece.size > 0) {
            endedInCr = piece.endsWithCr;
        }
        return out.PutWhole(rtf);
    };

    if (pieces > 0) {
        PiecePool<EscapedPiece> pool(pieces, escapePiece, store, ThreadsFor(work));
        if (!pool.run(reader, writePiece)) {
            return RtfOutcome::kTextLost;
        }
    }
    if (stopped) {
        return RtfOutcome::kStopped;
    }
    if (out.Failed()) {
        return RtfOutcome::kSinkFailed;
    }
    if (goOn && !goOn(store ? store->size() : 0)) {
        return RtfOutcome::kStopped;
    }
    return out.Put(kTrailer) && out.Flush() ? RtfOutcome::kWritten : RtfOutcome::kSinkFailed;
}

}  // namespace journal
