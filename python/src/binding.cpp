// vantor._vantor: the codec's public interface (include/vantor/vantor.h) as
// Python types. encode and decode release the GIL while they work, so that
// threads of one interpreter encode and decode at once; a decode result
// keeps the C++ result and builds its block reports and problems as Python
// objects only when they are first asked for.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "text/printable.h"
#include "text/safe_name.h"

#include <vantor/vantor.h>

namespace py = pybind11;

namespace {

// The most threads a decoding may be given, as vantor-decode's --jobs.
constexpr long MAX_JOBS = 1024;

// The bytes of a bytes-like argument (bytes, bytearray, memoryview, any
// contiguous buffer), held for the length of one call.
class byte_view {
public:
    // Takes a buffer export on the object and holds it until the destructor runs. While the export
    // is held, a bytearray cannot be resized by another thread, so the pointer stays good after
    // encode and decode let go of the GIL. A str is refused by name, since the text would need an
    // encoding first.
    byte_view(py::handle object, const char *what)
    {
        if (PyUnicode_Check(object.ptr()) || !PyObject_CheckBuffer(object.ptr()))
            throw py::type_error(std::string(what) + " must be bytes, bytearray or memoryview, not " +
                                 std::string(py::str(py::type::handle_of(object).attr("__name__"))));
        // PyBUF_SIMPLE asks for plain contiguous bytes, so a sliced view such as
        // memoryview(b)[::2] fails here. The Python error is cleared before a new one is thrown in
        // its place. Throwing from the constructor means the destructor does not run, so an export
        // that was never obtained is not released.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::value_error(std::string(what) + " must be a contiguous buffer of bytes");
        }
    }
    // A copy would release the same export twice.
    byte_view(const byte_view &) = delete;
    byte_view &operator=(const byte_view &) = delete;
    // Releasing a buffer touches Python objects and needs the GIL. Both users declare their view
    // outside the block that unlocks, so it is destroyed after the GIL is back.
    ~byte_view() { PyBuffer_Release(&view_); }
    // The span borrows the exported memory and must not outlive this object.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// A level from its redundancy argument (an int) or a Level.
vantor::level level_of(py::handle argument)
{
    // A Level passes through unchanged, which also makes Level(Level(20)) work, as the constructor
    // calls this function.
    if (py::isinstance<vantor::level>(argument))
        return argument.cast<vantor::level>();
    // bool is a subclass of int in Python, so True would otherwise be read as the number 1 and be
    // reported as a bad value, not as a bad type.
    if (!PyLong_Check(argument.ptr()) || PyBool_Check(argument.ptr()))
        throw py::type_error("level must be 10, 20, 40, 70 or a vantor.Level");
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(argument.ptr(), &overflow);
    // The range is tested before the value is narrowed to int. Where long has 64 bits, 4294967306
    // (2 to the 32nd, plus 10) would narrow to 10 and pass for a level. Numbers outside the range,
    // and those too large for a long, end as nullopt and get the ValueError below.
    const auto lvl = overflow == 0 && value >= -1000 && value <= 1000
                         ? vantor::level::from_argument(static_cast<int>(value))
                         : std::nullopt;
    if (!lvl)
        throw py::value_error("level " + std::string(py::str(argument)) + " is not one of 10, 20, 40 and 70");
    return *lvl;
}

// The name to store: a str as UTF-8 (a str that has no UTF-8 form raises
// UnicodeEncodeError, a ValueError), or bytes as they are.
std::string name_of(py::handle name)
{
    if (PyUnicode_Check(name.ptr())) {
        Py_ssize_t length = 0;
        // The pointer belongs to the str object, so the text is copied into the returned string.
        // The length is passed along with it, so a NUL inside the name does not end the copy here.
        const char *text = PyUnicode_AsUTF8AndSize(name.ptr(), &length);
        if (!text)
            throw py::error_already_set();
        return {text, static_cast<std::size_t>(length)};
    }
    // Bytes are accepted with no check of their encoding; a bytearray is not bytes and falls
    // through to the TypeError.
    if (PyBytes_Check(name.ptr()))
        return std::string(py::bytes(py::reinterpret_borrow<py::bytes>(name)));
    throw py::type_error("name must be str or bytes");
}

// Checks the arguments, allocates a bytes object of the computed size and lets the C++ encoder
// write straight into it, which spares a copy of the stream. Everything that touches Python
// objects happens before or after the unlocked block.
py::bytes encode(py::handle data, py::handle name, py::handle level_argument)
{
    const byte_view file(data, "data");
    const std::string stored = name_of(name);
    const vantor::level lvl = level_of(level_argument);
    // Must come before stream_size, which narrows the size to 32 bits without testing it.
    if (file.bytes().size() > vantor::max_file_size)
        throw py::value_error("data holds " + std::to_string(file.bytes().size()) +
                              " bytes; a stream holds at most 65535");
    const std::size_t size = vantor::stream_size(file.bytes().size(), stored.size(), lvl);
    // With a null source the bytes object is allocated but its contents are left unset. Writing
    // into it is allowed because no other code has seen the object yet; once it is returned, bytes
    // must not change.
    auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!out)
        throw py::error_already_set();
    // Cleared first, as the C++ call's vector is: the encoder's stores then
    // find the stream's memory in the cache, owned, and the call takes a
    // tenth less time than on memory nobody wrote since it was allocated.
    std::memset(PyBytes_AS_STRING(out.ptr()), 0, size);
    const std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(out.ptr())), size);
    vantor::encode_result written{};
    {
        // Inside this block no Python API may be called. The encoder gets by with the exported
        // buffer, a std::string copy of the name, the level and the memory of the new bytes
        // object. The block ends before the result is examined, so the throw below happens with
        // the GIL held.
        const py::gil_scoped_release unlocked;
        written = vantor::encode(file.bytes(), stored, lvl, room);
    }
    // The size has to match exactly, because a bytes object cannot be shortened in place: a
    // shorter stream would be returned with zeros after it.
    if (written.status != vantor::encode_status::ok || written.size != size)
        throw std::logic_error("the encoder did not fill the stream it sized");
    return out;
}

// Accepts the enum itself or its name as a str. The names are compared exactly, so "Soft" raises
// ValueError, while None or a number raises TypeError.
vantor::inner_decision inner_of(py::handle inner)
{
    if (py::isinstance<vantor::inner_decision>(inner))
        return inner.cast<vantor::inner_decision>();
    if (!PyUnicode_Check(inner.ptr()))
        throw py::type_error("inner must be \"soft\", \"strict\" or a vantor.InnerDecision");
    const std::string text = inner.cast<std::string>();
    if (text != "soft" && text != "strict")
        throw py::value_error("inner must be \"soft\" or \"strict\", not " + std::string(py::repr(inner)));
    return text == "soft" ? vantor::inner_decision::soft : vantor::inner_decision::strict;
}

// Zero is passed on as it is, and vantor::decode turns it into the default number of threads. The
// range is tested while the value is still signed, as -1 would become a huge unsigned number.
unsigned jobs_of(py::handle jobs)
{
    if (!PyLong_Check(jobs.ptr()) || PyBool_Check(jobs.ptr()))
        throw py::type_error("jobs must be an int");
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(jobs.ptr(), &overflow);
    if (overflow != 0 || value < 0 || value > MAX_JOBS)
        throw py::value_error("jobs must be 0 (one a core) to 1024, not " + std::string(py::str(jobs)));
    return static_cast<unsigned>(value);
}

// 64 hex digits, in either case, as lowercase.
std::string digest_of(py::handle expected)
{
    if (!PyUnicode_Check(expected.ptr()))
        throw py::type_error("expect_sha256 must be a str of 64 hex digits, or None");
    std::string hex = expected.cast<std::string>();
    // The length is counted in UTF-8 bytes, so 64 fullwidth digits at three bytes apiece come to
    // 192 and are refused.
    bool valid = hex.size() == 64;
    // Lowercase is needed because hexdigest() gives lowercase and sha256_check compares the two
    // strings exactly. The casts to unsigned char matter: the ctype functions are undefined for
    // negative values, which a byte above 127 can be where char is signed.
    for (char &c : hex) {
        valid = valid && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!valid)
        throw py::value_error("expect_sha256 must be 64 hex digits, not " + std::string(py::repr(expected)));
    return hex;
}

// The check that a candidate file's SHA-256 is `hex`, through hashlib; it
// takes the GIL for the moment it runs, and a failure is a refusal.
std::function<bool(std::span<const std::uint8_t>)> sha256_check(std::string hex)
{
    // The closure owns its copy of the digits, since the string it was made from is a temporary in
    // decode.
    return [hex = std::move(hex)](std::span<const std::uint8_t> candidate) {
        // decode released the GIL before the reader started, so it has to be taken again before
        // Python is touched. It is declared outside the try, so the caught exception and the
        // Python objects made there are dropped while it is still held.
        const py::gil_scoped_acquire locked;
        try {
            // The view borrows the candidate's memory without copying it. That memory need only
            // last for this call, and the view is gone when the call returns.
            const auto view = py::memoryview::from_memory(candidate.data(), static_cast<py::ssize_t>(candidate.size()));
            const py::object digest = py::module_::import("hashlib").attr("sha256")(view).attr("hexdigest")();
            return digest.cast<std::string>() == hex;
        } catch (const py::error_already_set &) {
            return false;
        }
    };
}

// A decode result as Python sees it: the C++ result, and the Python objects
// made of its larger parts the first time each is asked for.
struct result_object {
    vantor::decode_result result;
    // These start as null handles, and cached() fills them. Once filled, both the C++ data and its
    // Python copy live as long as the result. Dropping them needs the GIL, as with other Python
    // references.
    py::object data, blocks, problems, lost;
};

// Turns the arguments into decode_options, runs the decoder without the GIL and hands the result
// to Python, which takes over the unique_ptr as the holder of the DecodeResult.
std::unique_ptr<result_object> decode(py::handle stream, bool salvage, py::handle inner, py::handle jobs,
                                      py::handle expect_sha256)
{
    const byte_view bytes(stream, "stream");
    // The initializers run in order, so a bad inner is reported before a bad jobs. All the
    // arguments are converted here and in the next step, while the GIL is held and before any
    // decoding starts.
    vantor::decode_options options{.salvage = salvage, .inner = inner_of(inner), .jobs = jobs_of(jobs), .check = {}};
    if (!expect_sha256.is_none())
        options.check = sha256_check(digest_of(expect_sha256));
    auto out = std::make_unique<result_object>();
    {
        // The view, the options and the result object are declared outside this block, so they
        // outlive the decoding and are destroyed with the GIL held. An expected SHA-256 takes the
        // GIL back for a moment through the check.
        const py::gil_scoped_release unlocked;
        out->result = vantor::decode(bytes.bytes(), options);
    }
    return out;
}

// A tuple of Python objects, one an element of `items`.
template <typename T> py::tuple tuple_of(const std::vector<T> &items)
{
    py::tuple out(items.size());
    // py::cast copies an element given as an lvalue, so the Python objects do not point into
    // `items` and may outlive it. Level.all() depends on this, because its vector is a temporary.
    for (std::size_t i = 0; i < items.size(); ++i)
        out[i] = py::cast(items[i]);
    return out;
}

// Bytes that are not valid UTF-8 become U+FFFD. The default conversion of a std::string would
// raise UnicodeDecodeError instead, and reading a problem's text would then fail.
py::str text_of(const std::string &text)
{
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

template <typename T> py::object optional_of(const std::optional<T> &value)
{
    return value ? py::cast(*value) : py::none();
}

// The lazily made parts of a result.
const py::object &cached(py::object &slot, const std::function<py::object()> &make)
{
    // This tests for a null handle, not for Python truth, so an empty tuple counts as made and is
    // not built again. If `make` throws, the slot stays null and the next access tries once more.
    // Repeated reads give the same object, so r.blocks is r.blocks holds.
    if (!slot)
        slot = make();
    return slot;
}

// The values are not exported to the module, so names as general as ok, error and missing are
// reached through their enum, as in DecodeStatus.ok.
void bind_enums(py::module_ &m)
{
    py::enum_<vantor::decode_status>(m, "DecodeStatus", "What a decoding found.")
        .value("ok", vantor::decode_status::ok, "the file was recovered exactly")
        .value("no_stream", vantor::decode_status::no_stream,
               "no leader and no frame sequence, or no level could be established")
        .value("damaged", vantor::decode_status::damaged, "damage beyond repair, or a stream that does not add up");
    py::enum_<vantor::problem_severity>(m, "ProblemSeverity", "How grave a problem is.")
        .value("note", vantor::problem_severity::note, "repaired or harmless")
        .value("warning", vantor::problem_severity::warning, "the file is still exact")
        .value("error", vantor::problem_severity::error, "data is lost or the stream cannot be trusted");
    py::enum_<vantor::block_outcome>(m, "BlockOutcome", "What became of one block.")
        .value("clean", vantor::block_outcome::clean, "no symbol needed correcting")
        .value("corrected", vantor::block_outcome::corrected, "corrected within the code's bound")
        .value("uncorrectable", vantor::block_outcome::uncorrectable, "beyond repair")
        .value("missing", vantor::block_outcome::missing, "no words for it in the stream")
        .value("ambiguous", vantor::block_outcome::ambiguous,
               "its words fit more than one block, and nothing tells which (see alternatives)");
    py::enum_<vantor::inner_decision>(m, "InnerDecision", "How a word that the inner code cannot settle is read.")
        .value("soft", vantor::inner_decision::soft,
               "the nearest symbol when likely enough, then retries with erasures, then list decoding")
        .value("strict", vantor::inner_decision::strict, "an erasure, and one try a block");
}

void bind_level(py::module_ &m)
{
    py::class_<vantor::level>(m, "Level",
                              "A redundancy level: Level(10), Level(20), Level(40) or Level(70), by the argument "
                              "that names it (32, 64, 128 or 214 parity symbols of every block's 306).")
        .def(py::init([](py::handle argument) { return level_of(argument); }), py::arg("argument"),
             "The level that the redundancy argument 10, 20, 40 or 70 names; ValueError for any other.")
        .def_static(
            "all",
            [] {
                const auto levels = vantor::level::all();
                return tuple_of(std::vector<vantor::level>(levels.begin(), levels.end()));
            },
            "The four levels, from the least parity to the most.")
        .def_property_readonly("argument", &vantor::level::argument, "10, 20, 40 or 70.")
        .def_property_readonly("parity_symbols", &vantor::level::parity_symbols, "Parity symbols a block.")
        .def_property_readonly("data_symbols", &vantor::level::data_symbols, "Data symbols a block.")
        .def_property_readonly("index", &vantor::level::index, "0 to 3, the level's number inside the stream.")
        .def("__int__", &vantor::level::argument)
        .def("__index__", &vantor::level::argument)
        .def("__hash__", &vantor::level::argument)
        .def("__eq__", [](vantor::level a, vantor::level b) { return a == b; })
        .def("__eq__", [](vantor::level, py::handle) { return false; })
        .def("__repr__", [](vantor::level l) { return "vantor.Level(" + std::to_string(l.argument()) + ")"; })
        .def(py::pickle([](vantor::level l) { return l.argument(); },
                        [](int argument) { return level_of(py::int_(argument)); }));
}

// Registers the small value types that the result's tuples hold. Optional members reach Python as
// the value or None through the converters of pybind11/stl.h.
void bind_reports(py::module_ &m)
{
    py::class_<vantor::block_alternative>(m, "BlockAlternative", "One block an ambiguous block's words could be.")
        .def_readonly("turn", &vantor::block_alternative::turn,
                      "Positions this block is turned by against the block as decoded.")
        .def_readonly("likelihood_ratio", &vantor::block_alternative::likelihood_ratio,
                      "How many times likelier the likeliest alternative is (1 for it); None when weighed by "
                      "digit distances only.");
    py::class_<vantor::block_report>(m, "BlockReport", "What became of one block of the stream.")
        .def_readonly("outcome", &vantor::block_report::outcome)
        .def_readonly("word", &vantor::block_report::word, "Its first word in the stream; None when missing.")
        .def_readonly("words", &vantor::block_report::words, "Words between its frame sequences.")
        .def_readonly("digits_corrected", &vantor::block_report::digits_corrected)
        .def_readonly("words_erased", &vantor::block_report::words_erased)
        .def_readonly("errors", &vantor::block_report::errors, "Symbols corrected at positions not erased.")
        .def_readonly("erasures", &vantor::block_report::erasures, "Erased positions filled.")
        .def_readonly("words_lost", &vantor::block_report::words_lost)
        .def_readonly("words_inserted", &vantor::block_report::words_inserted)
        .def_property_readonly(
            "alternatives", [](const vantor::block_report &b) { return tuple_of(b.alternatives); },
            "Of an ambiguous block, or one the check settled, the blocks its words could be, likeliest first.");
    py::class_<vantor::problem>(m, "Problem", "A problem the decoding found.")
        .def_readonly("severity", &vantor::problem::severity)
        .def_readonly("word", &vantor::problem::word, "The word offset where it was seen, or None.")
        .def_property_readonly("text", [](const vantor::problem &p) { return text_of(p.text); })
        .def("__repr__", [](const vantor::problem &p) {
            return py::str("vantor.Problem({}, {}, {!r})")
                .format(py::cast(p.severity), optional_of(p.word), text_of(p.text));
        });
    // Both ends are included: ByteRange(10, 14) is five bytes, and the matching slice is
    // data[10:15]. Iteration gives the two ends, not the offsets between them, so that first, last
    // = r unpacks a range.
    py::class_<vantor::byte_range>(m, "ByteRange", "Bytes first to last (inclusive) of the file.")
        .def_readonly("first", &vantor::byte_range::first)
        .def_readonly("last", &vantor::byte_range::last)
        .def("__iter__", [](const vantor::byte_range &r) { return py::iter(py::make_tuple(r.first, r.last)); })
        .def("__eq__", [](const vantor::byte_range &a,
                          const vantor::byte_range &b) { return a.first == b.first && a.last == b.last; })
        .def("__repr__", [](const vantor::byte_range &r) {
            return "vantor.ByteRange(" + std::to_string(r.first) + ", " + std::to_string(r.last) + ")";
        });
}

// The one name serves as both the Python property and the member of decode_result, so renaming a
// member renames the property. A getter is needed because the member sits one level down, inside
// result_object, where def_readonly cannot reach. The macro leaves out the leading dot, so it is
// used as a link in a chain of calls.
#define VANTOR_FIELD(name, doc)                                                                                        \
    def_property_readonly(                                                                                             \
        #name, [](const result_object &o) { return o.result.name; }, doc)
// The same for a member that is a std::optional, which becomes None when empty.
#define VANTOR_OPTIONAL(name, doc)                                                                                     \
    def_property_readonly(                                                                                             \
        #name, [](const result_object &o) { return optional_of(o.result.name); }, doc)

// Binds the parts that are cheap to convert, made afresh at each access. The name is given as
// bytes because what was stored need not be valid UTF-8.
void bind_result_facts(py::class_<result_object> &c)
{
    c.def(
         "ok", [](const result_object &o) { return o.result.ok(); }, "True when the file was recovered exactly.")
        .VANTOR_FIELD(status, "A DecodeStatus.")
        .VANTOR_OPTIONAL(level, "The stream's Level; None where it could not be read.")
        .def_property_readonly(
            "name",
            [](const result_object &o) { return o.result.name ? py::object(py::bytes(*o.result.name)) : py::none(); },
            "The stored name's bytes, as stored; None where the file header could not be read.")
        .VANTOR_OPTIONAL(file_size, "The file's size from its header, or None.")
        .VANTOR_OPTIONAL(blocks_expected, "Blocks the file header calls for, or None.")
        .VANTOR_FIELD(blocks_found, "Block slots found between frame sequences.")
        .VANTOR_FIELD(trailer_found, "True when the trailer was found.")
        .VANTOR_FIELD(words_read, "Whole 4-byte words in the stream.")
        .VANTOR_OPTIONAL(leader_word, "The word offset of the leader, or None.")
        .VANTOR_FIELD(has_data, "True when data holds the file (exact, or salvaged).")
        .VANTOR_FIELD(digits_corrected, "Digits the inner code changed.")
        .VANTOR_FIELD(words_erased, "Words read as erasures.")
        .VANTOR_FIELD(symbols_corrected, "Symbols the outer code corrected.")
        .VANTOR_FIELD(erasures_filled, "Erasures the outer code filled.")
        .VANTOR_FIELD(slips_repaired, "Words lost or inserted, repaired.")
        .VANTOR_FIELD(blocks_lost, "Blocks that could not be corrected or are missing.")
        .VANTOR_FIELD(blocks_ambiguous, "Of the blocks lost, those that are ambiguous.")
        .VANTOR_FIELD(checks_made, "Candidate files put to the expected SHA-256.")
        .VANTOR_FIELD(settled_by_check, "True when the expected SHA-256 chose among ambiguous blocks' alternatives.")
        .VANTOR_OPTIONAL(worst_block, "The block (from 1) with the least margin, the first lost one if any; or None.")
        .VANTOR_FIELD(worst_block_lost, "True when worst_block was lost.")
        .VANTOR_FIELD(worst_margin,
                      "The share (0 to 1, above 1 after list decoding) of the worst block's "
                      "correction capacity used; 0 when it was lost.")
        .VANTOR_FIELD(problems_dropped, "Problems found beyond those listed.");
}

#undef VANTOR_FIELD
#undef VANTOR_OPTIONAL

// Binds the larger parts, which are built at first access and then kept in result_object. The
// getters take it by non-const reference because they fill its slots.
void bind_result_lists(py::class_<result_object> &c)
{
    c.def_property_readonly(
         "data",
         [](result_object &o) {
             // The lambda refers to `o` but is run, if at all, before cached() returns, so the
             // reference does not outlive the call.
             return cached(o.data, [&o] {
                 return py::bytes(reinterpret_cast<const char *>(o.result.data.data()), o.result.data.size());
             });
         },
         "The file as bytes: exact when ok(); with salvage, what could be saved (lost bytes as zeros); else empty.")
        .def_property_readonly(
            "blocks", [](result_object &o) { return cached(o.blocks, [&o] { return tuple_of(o.result.blocks); }); },
            "A BlockReport for each block expected, when the file header was read; else empty.")
        .def_property_readonly(
            "problems",
            [](result_object &o) { return cached(o.problems, [&o] { return tuple_of(o.result.problems); }); },
            "The Problems found, in the order of the text report.")
        .def_property_readonly(
            "lost", [](result_object &o) { return cached(o.lost, [&o] { return tuple_of(o.result.lost); }); },
            "The ByteRanges of the file that were lost.")
        .def("__repr__", [](const result_object &o) {
            // Reads the C++ result directly, so printing a result does not build the cached
            // objects.
            const auto &r = o.result;
            return py::str("<vantor.DecodeResult {} level={} name={!r} blocks_lost={} worst_margin={:.3f}>")
                .format(py::cast(r.status), r.level ? py::cast(r.level->argument()) : py::none(),
                        r.name ? py::object(py::bytes(*r.name)) : py::none(), r.blocks_lost, r.worst_margin);
        });
}

const char *const ENCODE_DOC =
    "encode(data, name, level) -> bytes\n\n"
    "The stream of data (bytes-like, at most 65535 bytes) stored under name (str, as UTF-8, or bytes; the text "
    "before a NUL, cut to 80 bytes) at level (10, 20, 40, 70 or a Level), byte for byte the stream the vantor "
    "program writes. Raises ValueError for data too large or a level that is none of the four, TypeError for "
    "arguments of the wrong type. The GIL is released while the stream is made.";

const char *const DECODE_DOC =
    "decode(stream, *, salvage=False, inner='soft', jobs=1, expect_sha256=None) -> DecodeResult\n\n"
    "Decodes a stream held in memory (bytes, bytearray or memoryview). salvage: when data is lost, still return "
    "the file with the lost bytes as zeros. inner: 'soft' or 'strict' (or an InnerDecision). jobs: threads for "
    "the blocks of a damaged stream, 0 for one a core (the result is the same for any number). expect_sha256: "
    "64 hex digits; blocks whose words fit more than one block are settled by the file whose SHA-256 this is. "
    "Never returns a wrong file as ok(). Raises ValueError for a bad argument, TypeError for one of the wrong "
    "type. The GIL is released while decoding, so that threads decode at once.";

} // namespace

// The types are registered before the functions that use them, because pybind11 writes a
// function's signature into its docstring when it is defined; a type not yet known would appear
// there under its C++ name.
PYBIND11_MODULE(_vantor, m)
{
    m.doc() = "The vantor codec: a file of up to 65535 bytes as a stream of base-9 channel words, and back.";
    m.attr("__version__") = VANTOR_VERSION;
    m.attr("MAX_FILE_SIZE") = vantor::max_file_size;
    m.attr("MAX_STORED_NAME") = vantor::max_stored_name;
    m.attr("MAX_CHECKED_CANDIDATES") = vantor::max_checked_candidates;
    bind_enums(m);
    bind_level(m);
    bind_reports(m);
    py::class_<result_object> result(m, "DecodeResult", "What decode() found: the file, and what the damage cost.");
    bind_result_facts(result);
    bind_result_lists(result);
    m.def("encode", &encode, py::arg("data"), py::arg("name"), py::arg("level"), ENCODE_DOC);
    // The arguments after py::kw_only() cannot be given by position. Most are taken as plain
    // handles, so the checks and messages are those of inner_of, jobs_of and digest_of.
    m.def("decode", &decode, py::arg("stream"), py::kw_only(), py::arg("salvage") = false, py::arg("inner") = "soft",
          py::arg("jobs") = 1, py::arg("expect_sha256") = py::none(), DECODE_DOC);
    m.def(
        "stream_size",
        [](std::size_t file_size, std::size_t name_length, py::handle lvl) {
            // Only the file size needs a limit here. A name longer than 80 bytes is counted as 80
            // by vantor::stream_size, so lengths 80 and 200 give the same answer.
            if (file_size > vantor::max_file_size)
                throw py::value_error("file_size must be at most 65535");
            return vantor::stream_size(file_size, name_length, level_of(lvl));
        },
        py::arg("file_size"), py::arg("name_length"), py::arg("level"),
        "The size in bytes of the stream of a file of file_size bytes whose name is name_length bytes long.");
    // What the scrub's JSON lines need to say as vantor-decode says it.
    m.def(
        "_printable", [](const py::bytes &text) { return text_of(vantor::printable(std::string(text))); },
        "Text made safe to print: controls and bytes that are not UTF-8 as \\xNN.");
    m.def(
        "_safe_file_name", [](const py::bytes &name) { return text_of(vantor::safe_file_name(std::string(name))); },
        "The name a stored name is written under.");
}
