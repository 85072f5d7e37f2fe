// vantor-pack and vantor-unpack as a user runs them: a file packed as a set
// of streams comes back exactly after losing streams, damage, renaming and
// shuffling; what cannot come back is refused with the lost ranges named;
// nothing is written that is not whole, and nothing is replaced unasked.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace vantor_test;

namespace {

// The arguments are taken by value, so putting the program's path in front leaves the caller's
// list alone. The run starts in the temporary directory, which is why the tests can pass bare
// names such as data.bin and set. The limit goes through to run_program as a file-size limit.
run_result pack(const temp_dir &dir, std::vector<std::string> args, long long limit = 0)
{
    args.insert(args.begin(), VANTOR_PACK_BINARY);
    return run_program(args, dir.path(), limit);
}

// Takes no limit; the one case that needs a limited unpack calls run_program itself.
run_result unpack(const temp_dir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), VANTOR_UNPACK_BINARY);
    return run_program(args, dir.path());
}

// The stream files of a directory, by name.
std::vector<std::string> streams_in(const temp_dir &dir, const std::string &sub)
{
    // dir_entries gives a std::set, so the names come out sorted. Tests rely on that order when
    // they take names[0] or the second data stream by its place.
    const std::set<std::string> names = dir_entries(dir.file(sub));
    return {names.begin(), names.end()};
}

// The names of the streams of one role ('d', 'p' or 'm').
std::vector<std::string> of_role(const std::vector<std::string> &names, char role)
{
    // A stored name begins with "vset1-" (6 characters), the identity (16) and a dash, which puts
    // the role letter at index 23. The length check comes first, so a shorter foreign name is
    // passed over and never indexed past its end.
    std::vector<std::string> out;
    for (const std::string &n : names)
        if (n.size() > 24 && n[23] == role)
            out.push_back(n);
    return out;
}

// Takes the whole of standard output as one JSON value and throws on anything after it, so this
// serves runs that report a single set. A run over several sets has to be read line by line.
nlohmann::json json_of(const run_result &r) { return nlohmann::json::parse(r.out); }

// A file of `pieces` full pieces and a short last one, packed into set/ at
// level 10 with `parity` parity pieces.
std::vector<uint8_t> pack_sample(const temp_dir &dir, size_t pieces, int parity, uint32_t seed = 7)
{
    // With pieces = 6 this is 394,210 bytes in seven pieces, the last holding bytes 393210 to
    // 394209. The file stays in the directory after packing, so a test that unpacks there has to
    // remove it first or expect a refusal.
    std::vector<uint8_t> data = random_bytes(pieces * 65535 + 1000, seed);
    write_file(dir.file("data.bin"), data);
    const run_result r = pack(dir, {"data.bin", "-o", "set", "-l", "10", "-p", std::to_string(parity), "-q"});
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // must return the data.
    EXPECT_EQ(r.status, 0) << r.err;
    return data;
}

} // namespace

TEST(SetCli, RoundTripRestoresContentModeAndTimeAndEveryStreamDecodesAlone)
{
    temp_dir dir;
    // Three full pieces and one of 17 bytes. With two parity pieces and three manifest copies that
    // makes the nine streams expected below.
    const std::vector<uint8_t> data = random_bytes(3 * 65535 + 17, 1);
    write_file(dir.file("photo.raw"), data);
    // The set-user-ID bit is set on purpose: packing sees 04751, and the unpacked file must come
    // out without that bit.
    ASSERT_EQ(chmod(dir.file("photo.raw").c_str(), 04751), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    // Set after the file is written, since writing would move the time again. The second entry is
    // the modification time, with nanoseconds that a whole-second copy would lose.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("photo.raw").c_str(), times, 0), 0);

    const run_result p = pack(dir, {"photo.raw", "-o", "set", "--parity", "2"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(contains(p.err, "photo.raw: set ")) << p.err;
    EXPECT_TRUE(contains(p.err,
                         "4 data pieces in 1 group of up to 4, 2 parity pieces a group; manifest in 1 part, 3 "
                         "copies; 9 streams"))
        << p.err;
    const std::vector<std::string> names = streams_in(dir, "set");
    ASSERT_EQ(names.size(), 9u);
    ASSERT_EQ(of_role(names, 'd').size(), 4u);

    // Each stream is an ordinary stream: a data piece decodes to its bytes.
    for (const std::string &n : names) {
        const run_result d = run_program({VANTOR_DECODE_BINARY, "--test", "-q", "set/" + n}, dir.path());
        EXPECT_EQ(d.status, 0) << n << d.err;
    }
    // The names sort in piece order, so the second data stream is piece 1, bytes 65535 to 131069
    // of the file.
    const std::string second = of_role(names, 'd')[1];
    const run_result d = run_program({VANTOR_DECODE_BINARY, "-c", "set/" + second}, dir.path());
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.out, std::string(data.begin() + 65535, data.begin() + 2 * 65535));
    // ... and is byte for byte what vantor writes for that piece under that name.
    const std::string stored = second.substr(0, second.size() - 4);
    // The file name less its four-character ending is the name the stream carries inside. vantor
    // takes that name from its input file, so the piece has to be written under exactly this name
    // for the bytes to agree.
    write_file(dir.file(stored), std::vector<uint8_t>(data.begin() + 65535, data.begin() + 2 * 65535));
    // No level was given to vantor-pack above, so equality with a stream made at 20 also pins the
    // default level.
    ASSERT_EQ(run_program({VANTOR_BINARY, stored, "20"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("vtr_out.sym")), read_file(dir.file("set/" + second)));

    mkdir(dir.file("out").c_str(), 0755);
    // The mask belongs to the whole process and is inherited by the program started next. It is
    // put back right after the run, before any assertion can leave the test.
    const mode_t old_mask = umask(027);
    const run_result u = unpack(dir, {"set", "-o", "out"});
    umask(old_mask);
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_TRUE(contains(u.err, "result:       restored exactly, written to out/photo.raw")) << u.err;
    EXPECT_EQ(read_file(dir.file("out/photo.raw")), data);
    struct stat st;
    ASSERT_EQ(stat(dir.file("out/photo.raw").c_str(), &st), 0);
    // The mask 07777 keeps the special bits in the comparison; with 0777 a set-user-ID bit left on
    // the file would go unseen.
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "0751 less the umask 027, never setuid";
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    // Standard input, for a pipe from tar.
    const run_result s = run_program(
        {"/bin/sh", "-c", std::string("cat photo.raw | ") + VANTOR_PACK_BINARY + " - --name piped.raw -o set2 -q"},
        dir.path());
    // A pipe has no file name, so --name supplies the one the manifest keeps and the unpacked file
    // gets.
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(unpack(dir, {"set2", "-o", "out", "-q"}).status, 0);
    EXPECT_EQ(read_file(dir.file("out/piped.raw")), data);
}

// The limit is tried from both sides: three losses in a group with three parity pieces must give
// the file back, and a fourth must be refused, with the losses worked out byte by byte.
TEST(SetCli, AnyParityCountOfStreamsMayBeLostAndOneMoreIsRefusedWithTheRangesNamed)
{
    temp_dir dir;
    const std::vector<uint8_t> data = pack_sample(dir, 6, 3);
    const std::vector<std::string> names = streams_in(dir, "set");
    const std::vector<std::string> data_names = of_role(names, 'd');
    const std::vector<std::string> parity_names = of_role(names, 'p');
    ASSERT_EQ(data_names.size(), 7u);
    ASSERT_EQ(parity_names.size(), 3u);
    mkdir(dir.file("out").c_str(), 0755);

    // Three streams of the group, whichever they are: data only, the short
    // last piece among them, parity among them.
    const std::vector<std::vector<std::string>> losses = {
        {data_names[0], data_names[3], data_names[6]},
        {data_names[1], parity_names[0], parity_names[2]},
        {data_names[4], data_names[5], data_names[6]},
    };
    // Each loss is made in a fresh copy of the set; deleting from the original would add the
    // losses up and go past the parity in the second round.
    for (const auto &loss : losses) {
        temp_dir copy;
        ASSERT_EQ(system(("cp -R '" + dir.file("set") + "' '" + copy.path() + "/set'").c_str()), 0);
        for (const std::string &n : loss)
            ASSERT_EQ(unlink(copy.file("set/" + n).c_str()), 0);
        mkdir(copy.file("out").c_str(), 0755);
        const run_result u = unpack(copy, {"set", "-o", "out", "--json"});
        ASSERT_EQ(u.status, 0) << loss[0] << u.err;
        EXPECT_EQ(read_file(copy.file("out/data.bin")), data);
        const nlohmann::json j = json_of(u);
        EXPECT_EQ(j["streams_missing"], 3);
        EXPECT_EQ(j["result"], "restored");
    }

    // A fourth: refused, nothing written, the lost pieces' bytes named.
    for (const std::string &n : {data_names[1], data_names[2], data_names[6], parity_names[1]})
        ASSERT_EQ(unlink(dir.file("set/" + n).c_str()), 0);
    const run_result u = unpack(dir, {"set", "-o", "out"});
    // Exit 4 says the set was found but does not give the whole file; it is also the status of a
    // salvage that writes.
    EXPECT_EQ(u.status, 4);
    // Past the short last piece's end its bytes are known zeros, so only its
    // first 1,000 byte positions lose four rows.
    EXPECT_TRUE(contains(u.err, "pieces:       0 data pieces rebuilt from the parity, 3 lost")) << u.err;
    // The ranges are inclusive. Piece 1 starts at 65535, piece 2 at 131070 and piece 6 at 393210,
    // and each loses its first 1,000 bytes. From position 1,000 on just three rows are unknown, as
    // many as there are parity pieces, so the rest of pieces 1 and 2 is rebuilt. They still count
    // as lost pieces.
    EXPECT_TRUE(contains(u.err, "lost:         bytes 65535-66534, 131070-132069, 393210-394209")) << u.err;
    EXPECT_TRUE(contains(u.err, "nothing written (--salvage writes what can be had)")) << u.err;
    EXPECT_FALSE(file_exists(dir.file("out/data.bin")));

    // --salvage writes the rest, the lost bytes as zeros.
    const run_result s = unpack(dir, {"set", "-o", "out", "--salvage", "--json"});
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(json_of(s)["result"], "salvaged");
    EXPECT_EQ(json_of(s)["lost"], nlohmann::json::parse("[[65535,66534],[131070,132069],[393210,394209]]"));
    std::vector<uint8_t> expected = data;
    // std::fill takes an exclusive end: 65535 + 1000 is 66535, one past the 66534 the report names
    // as the last lost byte.
    for (const size_t first : {65535, 131070, 393210})
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(first),
                  expected.begin() + static_cast<std::ptrdiff_t>(first + 1000), 0);
    EXPECT_EQ(read_file(dir.file("out/data.bin")), expected);
}

TEST(SetCli, DamagedRenamedAndShuffledStreamsStillGiveTheFile)
{
    temp_dir dir;
    const std::vector<uint8_t> data = pack_sample(dir, 4, 2);
    std::vector<std::string> names = streams_in(dir, "set");
    std::mt19937 shuffle(3);
    std::shuffle(names.begin(), names.end(), shuffle);
    mkdir(dir.file("mixed").c_str(), 0755);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string to = "mixed/" + std::to_string(i) + ".dat";
        // 1 % of the digits wrong in every stream; one stream also with a
        // burst beyond repair, one so damaged that its stored name is lost.
        std::vector<std::string> args = {
            VANTOR_CHANNEL_BINARY, "--seed", std::to_string(i + 1), "--digit-error-rate", i == 1 ? "0.4" : "0.01",
            "set/" + names[i],     to};
        if (i == 0)
            args.insert(args.begin() + 1, {"--burst", "3000:400"});
        const run_result c = run_program(args, dir.path());
        ASSERT_EQ(c.status, 0) << c.err;
    }
    mkdir(dir.file("out").c_str(), 0755);
    const run_result u = unpack(dir, {"mixed", "-o", "out", "--json"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(read_file(dir.file("out/data.bin")), data);
    // The set's line, then one for the stream whose name is lost.
    std::istringstream lines(u.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json j = nlohmann::json::parse(line);
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json none = nlohmann::json::parse(line);
    EXPECT_TRUE(none["set"].is_null());
    EXPECT_EQ(none["result"], "unreadable");
    EXPECT_EQ(none["status"], 0);
    EXPECT_EQ(none["unreadable_streams"], nlohmann::json::array({"mixed/1.dat"}));
    EXPECT_EQ(j["streams_found"], names.size() - 1);
    EXPECT_EQ(j["streams_damaged"], names.size() - 1);
    EXPECT_EQ(j["streams_beyond_repair"], 1);
    EXPECT_EQ(j["streams_missing"], 1);
    EXPECT_GT(j["worst_margin"].get<double>(), 0);
}

// Without a manifest there are no digests to hold a joined file against, so the program reports
// what it found and prints commands. The test runs those commands to show that they work.
TEST(SetCli, AManifestLostInEveryCopyLeavesThePiecesAndSaysHowToJoinThem)
{
    temp_dir dir;
    // Three data pieces, one parity piece and two manifest copies.
    const std::vector<uint8_t> data = pack_sample(dir, 2, 1);
    const std::vector<std::string> names = streams_in(dir, "set");
    for (const std::string &n : of_role(names, 'm'))
        ASSERT_EQ(unlink(dir.file("set/" + n).c_str()), 0);
    // The identity is the 16 characters behind "vset1-".
    const std::string id = names[0].substr(6, 16);

    const run_result u = unpack(dir, {"set", "--test"});
    EXPECT_EQ(u.status, 4);
    EXPECT_TRUE(contains(u.err, "the manifest is lost: no copy of the manifest was found")) << u.err;
    // The total of 3 can be told without the manifest, as every data stream's name holds its index
    // and the count.
    EXPECT_TRUE(contains(u.err, "3 data pieces of 3 found exactly")) << u.err;
    EXPECT_TRUE(contains(u.err, "mkdir PIECES && vantor-decode -o PIECES set/*")) << u.err;
    // The shell expands the pattern in sorted order, and the indexes are padded with zeros to one
    // width, so cat joins the pieces in file order. The "-d" keeps the parity piece out.
    const std::string join = "cat PIECES/vset1-" + id + "-d* > FILE";
    ASSERT_TRUE(contains(u.err, join)) << u.err;

    // The advice, followed as given.
    EXPECT_EQ(run_program({"/bin/sh", "-c",
                           "mkdir PIECES && " + std::string(VANTOR_DECODE_BINARY) + " -q -o PIECES set/* && " + join},
                          dir.path())
                  .status,
              0);
    EXPECT_EQ(read_file(dir.file("FILE")), data);
}

// The planted stream is sound in itself: its name is right and it decodes without an error. Its
// content can be told from the real piece just by the digest in the manifest.
TEST(SetCli, AStreamWithTheRightNameAndOtherContentIsLeftOutAndRebuilt)
{
    temp_dir dir;
    const std::vector<uint8_t> data = pack_sample(dir, 2, 1);
    const std::vector<std::string> names = streams_in(dir, "set");
    const std::string victim = of_role(names, 'd')[1];
    const std::string stored = victim.substr(0, victim.size() - 4);
    write_file(dir.file("set/" + victim), encode_stream(0, stored, random_bytes(65535, 99)));

    // Without -o the file is written to the working directory, where the packed original still
    // lies; left there, it would make the run end with a refusal.
    unlink(dir.file("data.bin").c_str());
    const run_result u = unpack(dir, {"set", "--json"});
    ASSERT_EQ(u.status, 0) << u.err;
    // A mismatched stream counts as a lost row, so the one parity piece is enough to rebuild it.
    EXPECT_EQ(json_of(u)["streams_mismatched"], 1);
    EXPECT_EQ(json_of(u)["pieces_rebuilt"], 1);
    EXPECT_EQ(read_file(dir.file("data.bin")), data);

    // Without parity to rebuild it from, the piece is lost.
    temp_dir bare;
    // No parity at all, so the same substitution now costs the whole first piece, bytes 0 to
    // 65534.
    pack_sample(bare, 2, 0);
    const std::vector<std::string> bare_names = streams_in(bare, "set");
    const std::string d = of_role(bare_names, 'd')[0];
    write_file(bare.file("set/" + d), encode_stream(0, d.substr(0, d.size() - 4), random_bytes(65535, 98)));
    unlink(bare.file("data.bin").c_str());
    const run_result b = unpack(bare, {"set"});
    EXPECT_EQ(b.status, 4);
    EXPECT_TRUE(contains(b.err, "decodes exactly, but its SHA-256 is not the manifest's; left out")) << b.err;
    EXPECT_TRUE(contains(b.err, "lost:         bytes 0-65534")) << b.err;
    EXPECT_FALSE(file_exists(bare.file("data.bin")));
}

TEST(SetCli, OutputsAreNeverReplacedUnaskedNorEverAStreamBeingRead)
{
    temp_dir dir;
    const std::vector<uint8_t> data = pack_sample(dir, 1, 1);
    const std::vector<uint8_t> other = random_bytes(100, 5);
    // Different content under the output's name makes a replacement visible: the bytes tell
    // whether the old file survived.
    write_file(dir.file("data.bin"), other);

    const run_result u = unpack(dir, {"set"});
    EXPECT_EQ(u.status, 5);
    EXPECT_TRUE(contains(u.err, "data.bin exists; use --force to replace it")) << u.err;
    EXPECT_EQ(read_file(dir.file("data.bin")), other);
    ASSERT_EQ(unpack(dir, {"set", "--force", "-q"}).status, 0);
    EXPECT_EQ(read_file(dir.file("data.bin")), data);

    // A stream of the set under the file's name, unpacked into its own
    // directory: never written over, even with --force.
    const std::string d = of_role(streams_in(dir, "set"), 'd')[0];
    // Renaming changes the directory entry and not the name stored inside, so the stream is still
    // read as a member while it lies exactly where the output would go.
    ASSERT_EQ(rename(dir.file("set/" + d).c_str(), dir.file("set/data.bin").c_str()), 0);
    const std::vector<uint8_t> stream = read_file(dir.file("set/data.bin"));
    const run_result s = unpack(dir, {"set", "-o", "set", "--force"});
    EXPECT_EQ(s.status, 5);
    EXPECT_TRUE(contains(s.err, "set/data.bin is a stream being read; it is never replaced")) << s.err;
    EXPECT_EQ(read_file(dir.file("set/data.bin")), stream);

    // A scratch file cut short by a file-size limit: exit 5, nothing left.
    mkdir(dir.file("limited").c_str(), 0755);
    // The file to restore is 66,535 bytes, below the limit of 100,000. It is the scratch file that
    // runs into the limit.
    const run_result cut = run_program({VANTOR_UNPACK_BINARY, "set", "-o", "limited"}, dir.path(), 100000);
    EXPECT_EQ(cut.status, 5);
    EXPECT_TRUE(contains(cut.err, "writing the scratch file: File too large")) << cut.err;
    EXPECT_TRUE(dir_entries(dir.file("limited")).empty());

    // --test writes nothing; a name with a control character is made safe.
    unlink(dir.file("data.bin").c_str());
    // The earlier output was removed just before, so a data.bin found afterwards could come from
    // this run alone.
    EXPECT_EQ(unpack(dir, {"set", "--test", "-q"}).status, 0);
    EXPECT_FALSE(file_exists(dir.file("data.bin")));
    // \033 is the escape character, which would let a file name drive the terminal. Reports show
    // it as the text \x1b, and the restored file has an underscore in its place.
    write_file(dir.file("bad\033[2Jname"), other);
    ASSERT_EQ(pack(dir, {"bad\033[2Jname", "-o", "named", "-q"}).status, 0);
    const run_result n = unpack(dir, {"named"});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_TRUE(contains(n.err, "bad\\x1b[2Jname")) << n.err;
    EXPECT_EQ(read_file(dir.file("bad_[2Jname")), other);
}

// Three files packed in one run give three sets side by side in one directory: one of two pieces,
// one of a single short piece and one of an empty file.
TEST(SetCli, SeveralSetsInADirectoryAndChoosingOne)
{
    temp_dir dir;
    write_file(dir.file("a"), random_bytes(70000, 1));
    write_file(dir.file("b"), random_bytes(10, 2));
    write_file(dir.file("empty"), {});
    write_file(dir.file("notes.txt"), {'h', 'i', '\n'});
    ASSERT_EQ(pack(dir, {"a", "b", "empty", "-o", "set", "-q"}).status, 0);
    ASSERT_EQ(system(("cp '" + dir.file("notes.txt") + "' '" + dir.file("set") + "/'").c_str()), 0);
    mkdir(dir.file("out").c_str(), 0755);

    // A foreign file in the directory is noted but does not fail the run.
    const run_result all = unpack(dir, {"set", "-o", "out", "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(contains(all.err, "1 file of set holds no stream of a set, left alone")) << all.err;
    EXPECT_EQ(read_file(dir.file("out/a")), read_file(dir.file("a")));
    EXPECT_EQ(read_file(dir.file("out/b")), read_file(dir.file("b")));
    // An empty file must really be created, so its existence is checked apart from its content.
    EXPECT_TRUE(file_exists(dir.file("out/empty")));
    EXPECT_TRUE(read_file(dir.file("out/empty")).empty());

    std::string id_b;
    // One JSON object a line, one line a set. The identity of b was not chosen by this test, so it
    // is picked out by the file name; if no line matches, the string stays empty and the length
    // check below stops the test.
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);)
        if (nlohmann::json::parse(line)["file_name"] == "b")
            id_b = nlohmann::json::parse(line)["set"];
    ASSERT_EQ(id_b.size(), 16u);
    mkdir(dir.file("only").c_str(), 0755);
    ASSERT_EQ(unpack(dir, {"set", "-o", "only", "--set", id_b, "-q"}).status, 0);
    EXPECT_EQ(dir_entries(dir.file("only")), std::set<std::string>{"b"});

    // Each case gives arguments, the exit status and a text the errors must hold. Status 1 stands
    // for bad arguments, 2 for a directory that cannot be read and 3 for a directory without the
    // set asked for. The directory out holds restored files and no stream, hence its 3.
    check_cli_cases(VANTOR_UNPACK_BINARY,
                    {
                        {{"set", "--set", "0000000000000000"}, 3, "", "no stream of the set 0000000000000000 in set"},
                        {{"set", "--set", "ABC"}, 1, "", "--set must be a set identity"},
                        {{"out"}, 3, "", "no set of streams in out"},
                        {{"missing"}, 2, "", "cannot read the directory missing"},
                        {{"set", "-o", "a"}, 1, "", "the output 'a' is not a directory"},
                        {{}, 1, "", "no DIR given"},
                        {{"set", "set"}, 1, "", "one DIR only"},
                    },
                    dir.path());
}

TEST(SetCli, PackRefusesBadArgumentsAndARunThatFailsLeavesNothing)
{
    temp_dir dir;
    write_file(dir.file("f"), random_bytes(200000, 4));
    // Status 1 is for arguments, 2 for an input that cannot be read and 5 for an output that
    // cannot be written.
    check_cli_cases(VANTOR_PACK_BINARY,
                    {
                        {{"f"}, 1, "", "no output directory given"},
                        {{"-o", "out"}, 1, "", "no FILE given"},
                        {{"f", "-o", "out", "-l", "30"}, 1, "", "--level must be 10, 20, 40 or 70, not '30'"},
                        {{"f", "-o", "out", "-p", "255"}, 1, "", "--parity must be a whole number from 0 to 254"},
                        {{"f", "-o", "out", "-P", "0"}, 1, "", "--parity-percent must be a whole number from 1"},
                        {{"f", "-o", "out", "-p", "1", "-P", "5"}, 1, "", "exclude each other"},
                        {{"f", "f", "-o", "out", "--set-id", "0123456789abcdef"}, 1, "", "give one FILE"},
                        {{"f", "-o", "out", "--set-id", "xyz"}, 1, "", "--set-id must be 16 lowercase hex digits"},
                        {{"f", "missing", "-o", "out"}, 2, "", "cannot open missing"},
                        {{".", "-o", "out"}, 2, "", ". is a directory"},
                        {{"f", "-o", "f"}, 5, "", "f is not a directory"},
                    },
                    dir.path());
    // Several of the cases name a good input and a new output directory, so this shows that the
    // refusal comes before the directory is left behind.
    EXPECT_FALSE(file_exists(dir.file("out")));

    // A write cut short by a file-size limit: every stream written is taken
    // back, and the directory the run made.
    const run_result r = pack(dir, {"f", "-o", "out"}, 300000);
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "File too large; nothing of this run is left")) << r.err;
    EXPECT_FALSE(file_exists(dir.file("out")));
    mkdir(dir.file("kept").c_str(), 0755);
    write_file(dir.file("kept/mine"), {1, 2, 3});
    EXPECT_EQ(pack(dir, {"f", "-o", "kept"}, 300000).status, 5);
    // A directory that was there before stays, with the file that was in it; just the streams of
    // the failed run are gone.
    EXPECT_EQ(dir_entries(dir.file("kept")), std::set<std::string>{"mine"});

    // Stopped by a signal at any moment: a whole set, or nothing at all.
    write_file(dir.file("big"), random_bytes(4 << 20, 6));
    // The three delays are meant to catch the run at different moments. Each gets a fresh
    // directory, so no round can find streams of an earlier one.
    for (const char *after : {"0.01", "0.05", "0.2"}) {
        temp_dir run;
        const run_result t = run_program(
            {"/usr/bin/timeout", "-s", "TERM", after, VANTOR_PACK_BINARY, dir.file("big"), "-o", "out", "-q"},
            run.path());
        // timeout says 124 whenever its time ran out, also when the signal
        // came after the set was complete and the run ended as it would have.
        EXPECT_TRUE(t.status == 0 || t.status == 124) << t.status << " " << t.err;
        // If the directory is there, the set in it must be complete. If it is not, the run must
        // have been stopped, since a run that ended by itself would have left the directory.
        if (file_exists(run.file("out"))) {
            EXPECT_EQ(unpack(run, {"out", "--test", "-q"}).status, 0) << "stopped after " << after;
        } else {
            EXPECT_EQ(t.status, 124) << "stopped after " << after;
        }
    }
}

TEST(SetCli, TheNumberOfThreadsChangesNothing)
{
    temp_dir dir;
    write_file(dir.file("f"), random_bytes(40 * 65535 + 3, 8));
    for (const char *jobs : {"1", "7"}) {
        const std::string out = std::string("set") + jobs;
        // The identity is fixed because it goes into every name and into the manifest; two runs
        // with identities of their own could never be compared byte for byte.
        ASSERT_EQ(pack(dir, {"f", "-o", out, "-j", jobs, "-p", "5", "--set-id", "00000000000000aa", "-q"}).status, 0);
    }
    const std::vector<std::string> names = streams_in(dir, "set1");
    ASSERT_EQ(names, streams_in(dir, "set7"));
    for (const std::string &n : names)
        EXPECT_EQ(read_file(dir.file("set1/" + n)), read_file(dir.file("set7/" + n))) << n;

    // Damage that needs the parity, restored on one thread and on several.
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ(unlink(dir.file("set1/" + names[i * 7]).c_str()), 0);
    // The names sorted data first, so places 0, 7, 14, 21 and 28 of the 41 data pieces were
    // deleted: five losses for five parity pieces. Both runs read the same directory, so the
    // reports can be compared whole.
    const run_result one = unpack(dir, {"set1", "--test", "--json", "-j", "1"});
    const run_result many = unpack(dir, {"set1", "--test", "--json", "-j", "7"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    EXPECT_EQ(json_of(one)["pieces_rebuilt"], 5);
}

TEST(SetCli, AProgressBarShowsOnATerminalOnlyAndNeverWithQuiet)
{
    if (!file_exists("/usr/bin/script"))
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    temp_dir dir;
    write_file(dir.file("f"), random_bytes(3 * 65535, 9));
    // The bar shows at once rather than after a second.
    const std::string pack_command = std::string("VANTOR_PROGRESS_DELAY_MS=0 ") + VANTOR_PACK_BINARY + " f -o ";
    // script runs the command on a pseudo-terminal and, with -e, passes on its exit status.
    // Standard output and standard error share that terminal, so the bar is looked for in the
    // captured output.
    const run_result shown = run_program({"/usr/bin/script", "-qec", pack_command + "a", "/dev/null"}, dir.path());
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_TRUE(contains(shown.out, "vantor-pack: f [#")) << shown.out;
    // Carriage return and "erase to the end of the line".
    EXPECT_TRUE(contains(shown.out, "streams)\r\033[K")) << "the line is cleared before the report";
    const run_result quiet = run_program({"/usr/bin/script", "-qec", pack_command + "b -q", "/dev/null"}, dir.path());
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    const run_result unpacked =
        run_program({"/usr/bin/script", "-qec",
                     std::string("VANTOR_PROGRESS_DELAY_MS=0 ") + VANTOR_UNPACK_BINARY + " a --test", "/dev/null"},
                    dir.path());
    ASSERT_EQ(unpacked.status, 0);
    EXPECT_TRUE(contains(unpacked.out, "vantor-unpack: a [#")) << unpacked.out;
    // Off a terminal, never.
    const run_result piped =
        run_program({"/usr/bin/env", "VANTOR_PROGRESS_DELAY_MS=0", VANTOR_PACK_BINARY, "f", "-o", "c"}, dir.path());
    // The delay is zero here too, so a missing bar is due to the missing terminal and not to a run
    // too short to show one.
    ASSERT_EQ(piped.status, 0);
    EXPECT_FALSE(contains(piped.err, "[#")) << piped.err;
}

namespace {

// Block k of a stream file loses its first word and gains a random one just
// before the next frame sequence: the block reads as its own turn, and the
// stream alone cannot tell which it is.
void slip_block_ends(const std::string &path, size_t k)
{
    std::vector<uint8_t> stream = read_file(path);
    const auto at = static_cast<std::ptrdiff_t>(4 * (84 + 310 * k));
    stream.erase(stream.begin() + at, stream.begin() + at + 4);
    const uint8_t extra[4] = {0x5A, 0x3C, 0x21, 0x01};
    stream.insert(stream.begin() + at + 4 * 305, extra, extra + 4);
    write_file(path, stream);
}

} // namespace

// With no parity to rebuild from, a data stream with an ambiguous block is
// settled by the manifest's SHA-256 of its piece, and a copy of the manifest
// with one by the copy that agrees; the file comes back exactly.
TEST(SetCli, AmbiguousBlocksAreSettledByWhatTheSetKnows)
{
    temp_dir dir;
    // The same set every run: its identity and the file's time fixed.
    const std::vector<uint8_t> data = random_bytes(2 * 65535 + 1000, 7);
    write_file(dir.file("data.bin"), data);
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("data.bin").c_str(), times, 0), 0);
    ASSERT_EQ(pack(dir, {"data.bin", "-o", "set", "-l", "10", "-p", "0", "--set-id", "00000000000000ab", "-q"}).status,
              0);
    const std::vector<std::string> names = streams_in(dir, "set");
    const std::string piece = of_role(names, 'd')[0];
    const std::string copy = of_role(names, 'm')[0];
    slip_block_ends(dir.file("set/" + piece), 3);
    slip_block_ends(dir.file("set/" + copy), 1);
    for (const std::string &stream : {piece, copy}) {
        const run_result r = run_program({VANTOR_DECODE_BINARY, "--test", "set/" + stream}, dir.path());
        EXPECT_EQ(r.status, 4);
        EXPECT_TRUE(contains(r.err, "ambiguous")) << r.err;
    }

    unlink(dir.file("data.bin").c_str());
    const run_result u = unpack(dir, {"set", "-v"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(read_file(dir.file("data.bin")), data);
    EXPECT_TRUE(contains(u.err, piece + ": its ambiguous blocks settled by the manifest's SHA-256 of it")) << u.err;
    EXPECT_TRUE(contains(u.err, copy + ": its ambiguous blocks settled by the copies of the manifest that agree"))
        << u.err;
}

// A signal ignored when vantor-pack started (under nohup, in a script's
// background job) stays ignored, and the run finishes; one that stops the
// run ends it by that signal, once what was written is taken back and said
// so. The signal comes while the run reads its input from a FIFO.
TEST(SetCli, PackLeavesIgnoredSignalsAloneAndSaysWhatStoppedIt)
{
    struct Case {
        const char *trap;
        const char *signal;
        int status; // of the run as the shell sees it
    };
    for (const Case &c : {Case{"trap '' HUP", "HUP", 0}, Case{":", "TERM", 128 + SIGTERM}}) {
        SCOPED_TRACE(c.signal);
        temp_dir dir;
        const std::string script = std::string(c.trap) +
                                   "; mkfifo f; \"$P\" - -o out --name x -q < f & p=$!; exec 3>f; "
                                   "head -c 200000 /dev/urandom >&3; sleep 0.3; kill -" +
                                   c.signal + " $p; sleep 0.2; head -c 1000 /dev/urandom >&3; exec 3>&-; wait $p";
        const run_result r = run_program({"/bin/sh", "-c", "P='" VANTOR_PACK_BINARY "'; " + script}, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(dir_entries(dir.file("out")).size(), 7u);
        } else {
            EXPECT_TRUE(contains(r.err, "vantor-pack: stopped by SIGTERM; 0 streams taken back")) << r.err;
            EXPECT_FALSE(file_exists(dir.file("out")));
        }
    }
}

namespace {

// Packs `file` (written with `data`) into `out` under the set identity
// `id`, with `parity` parity pieces: parity + 1 copies of the manifest.
void pack_under(const temp_dir &dir, const std::string &file, const std::vector<uint8_t> &data, const std::string &out,
                const std::string &id, int parity)
{
    write_file(dir.file(file), data);
    const run_result r = pack(dir, {file, "-o", out, "-l", "10", "-p", std::to_string(parity), "--set-id", id, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Replaces copy `copy` of the manifest in set/ with one that names another
// file and mode, re-encoded under the copy's stored name.
void forge_manifest_copy(const temp_dir &dir, const std::string &copy)
{
    const run_result d = run_program({VANTOR_DECODE_BINARY, "-c", "set/" + copy}, dir.path());
    ASSERT_EQ(d.status, 0) << d.err;
    std::string text = d.out;
    const auto swap = [&text](const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    swap("\"name\":\"data.bin\",\"name_hex\":\"646174612e62696e\"",
         "\"name\":\"Evil.sh\",\"name_hex\":\"4576696c2e7368\"");
    swap("\"mode\":420", "\"mode\":2541");
    write_file(dir.file("set/" + copy),
               encode_stream(0, copy.substr(0, copy.size() - 4), std::vector<uint8_t>(text.begin(), text.end())));
}

} // namespace

// Copies of the manifest that disagree: each copy is a vote, a strict
// majority wins with the outvoted copy named, and a tie is refused with
// nothing written. Streams named as parts of a manifest of more parts, but
// that make none, do not compete with the whole manifest.
TEST(SetCli, ManifestCopiesAreOutvotedOrRefusedNeverTiedByTheirBytes)
{
    const std::vector<uint8_t> data = random_bytes(70000, 31);
    struct Case {
        int parity; // parity + 1 copies
        int status;
    };
    for (const Case &c : {Case{2, 0}, Case{1, 4}}) {
        SCOPED_TRACE("copies " + std::to_string(c.parity + 1));
        temp_dir dir;
        pack_under(dir, "data.bin", data, "set", "00000000000000c1", c.parity);
        const std::string copy = of_role(streams_in(dir, "set"), 'm')[0];
        forge_manifest_copy(dir, copy);
        unlink(dir.file("data.bin").c_str());
        const run_result u = unpack(dir, {"set", "-v"});
        EXPECT_EQ(u.status, c.status) << u.err;
        EXPECT_FALSE(file_exists(dir.file("Evil.sh")));
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir.file("data.bin")), data);
            EXPECT_TRUE(contains(u.err, copy + " gives another manifest, outvoted by 2 of 3 copies; left out"))
                << u.err;
        } else {
            EXPECT_FALSE(file_exists(dir.file("data.bin")));
            EXPECT_TRUE(contains(u.err, "no text is given by most of them (1 of 2 copies")) << u.err;
        }
    }

    temp_dir dir;
    pack_under(dir, "data.bin", data, "set", "00000000000000c2", 1);
    for (const char *junk :
         {"vset1-00000000000000c2-m000000of000002-000of002", "vset1-00000000000000c2-m000001of000002-000of002"})
        write_file(dir.file(std::string("set/") + junk + ".sym"), encode_stream(0, junk, random_bytes(300, 32)));
    unlink(dir.file("data.bin").c_str());
    const run_result u = unpack(dir, {"set"});
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(read_file(dir.file("data.bin")), data);
}

// Two files, or two versions of one, packed under one identity and put in
// one directory: neither is restored, both are named, and --manifest picks
// one of them.
TEST(SetCli, TwoPacksUnderOneIdentityAreAConflict)
{
    temp_dir dir;
    const std::vector<uint8_t> first = random_bytes(70000, 33);
    const std::vector<uint8_t> second = random_bytes(50000, 34);
    pack_under(dir, "first.bin", first, "set", "00000000000000c3", 1);
    pack_under(dir, "second.bin", second, "other", "00000000000000c3", 1);
    for (const std::string &name : streams_in(dir, "other"))
        ASSERT_EQ(rename(dir.file("other/" + name).c_str(), dir.file("set/b-" + name).c_str()), 0);
    unlink(dir.file("first.bin").c_str());
    unlink(dir.file("second.bin").c_str());

    run_result u = unpack(dir, {"set"});
    EXPECT_EQ(u.status, 4);
    EXPECT_TRUE(contains(u.err, "two packs under one identity")) << u.err;
    EXPECT_TRUE(contains(u.err, "first.bin, 70000 bytes")) << u.err;
    EXPECT_TRUE(contains(u.err, "second.bin, 50000 bytes")) << u.err;
    EXPECT_FALSE(file_exists(dir.file("first.bin")));
    EXPECT_FALSE(file_exists(dir.file("second.bin")));

    u = unpack(dir, {"set", "--json", "-q"});
    EXPECT_EQ(u.status, 4);
    const auto j = json_of(u);
    EXPECT_EQ(j["result"], "conflict");
    ASSERT_EQ(j["conflict"].size(), 2u);
    std::string chosen;
    for (const auto &pack_entry : j["conflict"])
        if (pack_entry["file_name"] == "second.bin")
            chosen = pack_entry["manifest_sha256"];
    ASSERT_FALSE(chosen.empty());

    u = unpack(dir, {"set", "--set", "00000000000000c3", "--manifest", chosen, "-q"});
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(read_file(dir.file("second.bin")), second);
    EXPECT_FALSE(file_exists(dir.file("first.bin")));
    EXPECT_EQ(unpack(dir, {"set", "--manifest", chosen}).status, 1);
}

// vantor-pack never writes a second set under an identity that its DIR
// holds streams of: refused as a usage error before anything is written,
// whether or not a stream's name would collide too.
TEST(SetCli, PackRefusesAnIdentityItsDirectoryHolds)
{
    temp_dir dir;
    pack_under(dir, "a.bin", random_bytes(3000, 35), "set", "00000000000000c4", 1);
    const std::set<std::string> before = dir_entries(dir.file("set"));
    for (const char *file : {"a.bin", "b.bin"}) {
        SCOPED_TRACE(file);
        write_file(dir.file(file), random_bytes(5000, 36));
        const run_result r = pack(dir, {file, "-o", "set", "--set-id", "00000000000000c4"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "set already holds streams of the set 00000000000000c4")) << r.err;
        EXPECT_EQ(dir_entries(dir.file("set")), before);
    }
    ASSERT_EQ(pack(dir, {"b.bin", "-o", "set", "-q"}).status, 0); // a new identity of its own
    EXPECT_GT(dir_entries(dir.file("set")).size(), before.size());
}

// A scrub never passes a set that is gone: files under its members' names
// that cannot be read count against it, and a set none of whose members can
// be read fails, in text, in JSON and under -q. A set that comes back keeps
// status 0 and lists the members it could not read.
TEST(SetCli, AScrubNeverPassesASetThatIsGone)
{
    temp_dir dir;
    pack_under(dir, "a.bin", random_bytes(3000, 37), "arch", "00000000000000d1", 1);
    pack_under(dir, "b.bin", random_bytes(3000, 38), "arch", "00000000000000d2", 1);
    std::vector<std::string> gone;
    for (const std::string &name : streams_in(dir, "arch"))
        if (name.rfind("vset1-00000000000000d1-", 0) == 0) {
            write_file(dir.file("arch/" + name), {});
            gone.push_back(name);
        }
    const std::string burst = of_role(streams_in(dir, "arch"), 'd').back(); // a member of the set d2
    ASSERT_EQ(burst.rfind("vset1-00000000000000d2-", 0), 0u) << burst;
    write_file(dir.file("arch/" + burst), random_bytes(4000, 39));

    run_result u = unpack(dir, {"arch", "--test"});
    EXPECT_EQ(u.status, 4) << u.err;
    EXPECT_TRUE(contains(u.err, "set 00000000000000d1\n")) << u.err;
    EXPECT_TRUE(contains(u.err, "no stream of the set can be read")) << u.err;
    EXPECT_TRUE(contains(u.err, "unreadable:   arch/" + gone[0])) << u.err;
    EXPECT_TRUE(contains(u.err, "unreadable:   arch/" + burst)) << u.err;

    u = unpack(dir, {"arch", "--test", "-q"});
    EXPECT_EQ(u.status, 4);
    EXPECT_TRUE(contains(u.err, "vantor-unpack: set 00000000000000d1: no stream of the set can be read")) << u.err;

    u = unpack(dir, {"arch", "--test", "--json"});
    EXPECT_EQ(u.status, 4);
    std::istringstream lines(u.out);
    std::map<std::string, nlohmann::json> by_set;
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);
        by_set[j["set"]] = j;
    }
    ASSERT_EQ(by_set.size(), 2u) << u.out;
    EXPECT_EQ(by_set["00000000000000d1"]["result"], "unreadable");
    EXPECT_EQ(by_set["00000000000000d1"]["unreadable_streams"].size(), gone.size());
    EXPECT_EQ(by_set["00000000000000d2"]["result"], "tested");
    EXPECT_EQ(by_set["00000000000000d2"]["status"], 0);
    EXPECT_EQ(by_set["00000000000000d2"]["unreadable_streams"][0], "arch/" + burst);
}

// Into a FIFO (with --force) the file goes only once it is known to be
// exact: what cannot be taken back is never sent on a guess.
TEST(SetCli, AFifoReceivesNothingUnlessTheFileIsExact)
{
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "exact" : "a piece lost");
        temp_dir dir;
        const std::vector<uint8_t> data = pack_sample(dir, 2, 0);
        unlink(dir.file("data.bin").c_str());
        if (!whole)
            unlink(dir.file("set/" + of_role(streams_in(dir, "set"), 'd')[1]).c_str());
        ASSERT_EQ(mkfifo(dir.file("data.bin").c_str(), 0600), 0);
        const run_result r = run_program({"/bin/sh", "-c",
                                          "timeout 20 cat data.bin > got & '" VANTOR_UNPACK_BINARY
                                          "' set --force -q; s=$?; wait; exit $s"},
                                         dir.path());
        EXPECT_EQ(r.status, whole ? 0 : 4) << r.err;
        EXPECT_EQ(read_file(dir.file("got")), whole ? data : std::vector<uint8_t>());
    }
}

// A plain file of DIR under the file's name is never replaced either, and
// the report says what it is: a file that was only read, not a stream.
TEST(SetCli, APlainFileOfTheDirectoryIsNamedAsOne)
{
    temp_dir dir;
    pack_under(dir, "data.bin", random_bytes(3000, 40), ".", "00000000000000e1", 1);
    const std::vector<uint8_t> notes = {'n', 'o', 't', 'e', 's', '\n'};
    write_file(dir.file("data.bin"), notes);
    const run_result u = unpack(dir, {".", "--force"});
    EXPECT_EQ(u.status, 5);
    EXPECT_TRUE(contains(u.err, "./data.bin is a file of ., read as a stream might be; it is never replaced")) << u.err;
    EXPECT_EQ(read_file(dir.file("data.bin")), notes);
}

// Memory stays bounded whatever DIR holds beside the streams: twelve large
// foreign files (sparse, read as zeros) are read a few at a time, not on
// every thread at once.
TEST(SetCli, UnpackMemoryIsBoundedByTheFilesInFlight)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime holds memory of its own";
#endif
    temp_dir dir;
    pack_under(dir, "a.bin", random_bytes(3000, 41), "d", "00000000000000e2", 1);
    for (int i = 0; i < 12; ++i) {
        const int fd = open(dir.file("d/foreign" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 20 << 20), 0);
        close(fd);
    }
    const run_result u = unpack(dir, {"d", "--test", "-q", "-j", "12"});
    EXPECT_EQ(u.status, 0) << u.err;
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 256 * 1024) << "KiB at the peak of a program run by this test";
}
