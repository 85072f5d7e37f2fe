// vantor-repair as a user runs it: a set that lost streams, holds garbage
// or worn streams comes back byte for byte as packed, and every stream not
// written again keeps its inode; what the parity cannot cover, what is
// another stream, what -t and -o promise not to touch, and a second run,
// are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace vantor_test;

namespace {

// Passed to --set-id by pack_four, so the names of the streams are known beforehand and the tests
// can delete or damage a given one.
const std::string ID = "00000000000000aa";
const std::string PREFIX = "vset1-" + ID + "-";
const std::string D0 = PREFIX + "d0000000000of0000000004.sym";
const std::string D1 = PREFIX + "d0000000001of0000000004.sym";
const std::string D2 = PREFIX + "d0000000002of0000000004.sym";
const std::string D3 = PREFIX + "d0000000003of0000000004.sym";
// Manifest copies are numbered of003. The tests name only the first two, so the third stays whole
// even when both of these are damaged.
const std::string M0 = PREFIX + "m000000of000001-000of003.sym";
const std::string M1 = PREFIX + "m000000of000001-001of003.sym";
const std::string P0 = PREFIX + "p0000000000of0000000001-000of002.sym";
const std::string P1 = PREFIX + "p0000000000of0000000001-001of002.sym";

// Runs the program inside the temporary directory, so the tests pass relative paths such as "set"
// and the messages quote them unchanged. A nonzero limit caps the size of a file the run may
// write; 0 sets none.
run_result repair(const temp_dir &dir, std::vector<std::string> args, long long limit = 0)
{
    // The arguments are a copy, so putting the program's name in front leaves the caller's list
    // fit for a second run.
    args.insert(args.begin(), VANTOR_REPAIR_BINARY);
    return run_program(args, dir.path(), limit);
}

// A file of four pieces packed into `out` at level 10 with two parity
// pieces a group, under `id`.
void pack_four(const temp_dir &dir, const std::string &out, const std::string &id = ID, uint32_t seed = 3)
{
    // 3 * 65535 + 5000 bytes make three full pieces and a last one of 5000. The input is named
    // after the identity, so two sets packed in one directory do not overwrite each other's
    // source.
    write_file(dir.file("f" + id), random_bytes(3 * 65535 + 5000, seed));
    const run_result r =
        run_program({VANTOR_PACK_BINARY, "f" + id, "-o", out, "-l", "10", "-p", "2", "--set-id", id, "-q"}, dir.path());
    // A fatal failure here returns from this helper alone; the calling test goes on and then fails
    // on the missing streams.
    ASSERT_EQ(r.status, 0) << r.err;
}

// A directory's files: name to inode and bytes.
struct held_file {
    // A file written anew and renamed into place has the same bytes but another inode, so the
    // inode tells a stream left alone from one replaced by an identical one.
    ino_t inode;
    std::vector<uint8_t> bytes;
};
// Taken before and after a run. Inodes are compared within one directory; bytes may also be
// compared with those of the packed originals.
std::map<std::string, held_file> snapshot(const std::string &dir)
{
    std::map<std::string, held_file> out;
    for (const std::string &name : dir_entries(dir)) {
        // lstat does not follow links: a symbolic link is recorded with its own inode and no
        // bytes, so a link replaced by a regular file shows as a change.
        struct stat st;
        EXPECT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
        out[name] = {st.st_ino, S_ISREG(st.st_mode) ? read_file(dir + "/" + name) : std::vector<uint8_t>{}};
    }
    return out;
}

// The same names and bytes.
void expect_same_files(const std::map<std::string, held_file> &a, const std::map<std::string, held_file> &b)
{
    // Equal counts, and each name of one found in the other, mean the same names on both sides, so
    // a leftover temporary file fails here too. Inodes are left out because a repaired set is
    // compared with its packed originals.
    ASSERT_EQ(a.size(), b.size());
    for (const auto &[name, file] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the name and not the contents of
        // two whole streams.
        EXPECT_TRUE(file.bytes == b.at(name).bytes) << name;
    }
}

// Reads one stream and writes a worn copy to another path, which lets the tests wear a member of
// "set" while "packed" stays as the reference. The fixed seed gives the same damage on each run.
void damage_digits(const temp_dir &dir, const std::string &from, const std::string &to)
{
    const run_result r =
        run_program({VANTOR_CHANNEL_BINARY, "--seed", "5", "--digit-error-rate", "0.01", from, to}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
}

// One JSON document a line. A line that is not JSON makes parse throw, so stray text on standard
// output fails the test; empty output gives an empty vector, on which at(0) throws.
std::vector<nlohmann::json> json_lines(const std::string &out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

} // namespace

// "packed" is the untouched reference. Each case damages a fresh copy, repairs it, compares it
// with the reference and then repeats the run to see that nothing more is written.
TEST(RepairCli, EachLossLeavesTheSetAsPackedAndEveryOtherStreamItsInode)
{
    temp_dir dir;
    pack_four(dir, "packed");
    struct Case {
        const char *what;
        std::vector<std::string> touched; // the files damaged, each to be written again
        std::vector<std::string> args;
        const char *said;
    };
    // No case costs the group more than its two parity pieces can give back. The first costs
    // exactly two, one data and one parity piece; the manifest case takes none of the group's
    // pieces.
    const std::vector<Case> cases = {
        {"two members of the group deleted", {D1, P0}, {"set"}, "(missing)"},
        {"a member overwritten with garbage", {D2}, {"set"}, "(damaged, replaced)"},
        {"a member worn by 1 % digit errors", {D0}, {"--margin", "0", "set"}, "(worn, replaced)"},
        {"a copy of the manifest deleted, another cut short", {M0, M1}, {"set"}, "(damaged, replaced)"},
        {"a member holding other bytes under its name", {D3}, {"set"}, "(mismatched, replaced)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The old copy must go first: with "set" still there, cp would put the new one inside it
        // as set/packed.
        ASSERT_EQ(
            system(("rm -rf '" + dir.file("set") + "' && cp -a '" + dir.file("packed") + "' '" + dir.file("set") + "'")
                       .c_str()),
            0);
        const std::string what = c.what;
        // The damage is chosen by words in the case's label, so rewording a label can change what
        // is done. A label that matches none of these tests falls through to the last branch,
        // which replaces D3.
        if (what.starts_with("two")) {
            unlink(dir.file("set/" + D1).c_str());
            unlink(dir.file("set/" + P0).c_str());
        } else if (what.find("garbage") != std::string::npos) {
            // Random bytes hold no stream of their own, so the file may be replaced under its
            // name, unlike the foreign streams of a later test.
            write_file(dir.file("set/" + D2), random_bytes(40000, 9));
        } else if (what.find("worn") != std::string::npos) {
            damage_digits(dir, "packed/" + D0, "set/" + D0);
        } else if (what.find("manifest") != std::string::npos) {
            unlink(dir.file("set/" + M0).c_str());
            std::vector<uint8_t> cut = read_file(dir.file("packed/" + M1));
            cut.resize(cut.size() / 2);
            write_file(dir.file("set/" + M1), cut);
        } else {
            // A sound stream that carries D3's name, without the ".sym", but other data. It holds
            // 5000 bytes, as many as the file's last piece, and has to be told apart by content.
            const std::string stored = D3.substr(0, D3.size() - 4);
            write_file(dir.file("set/" + D3), encode_stream(0, stored, random_bytes(5000, 11)));
        }
        // Taken after the damage, so the inode comparison sees only what the repair did. A deleted
        // member is not in it, and so is not asked for an inode.
        const auto before = snapshot(dir.file("set"));
        const run_result r = repair(dir, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_TRUE(contains(r.err, "result:       repaired")) << r.err;
        const auto after = snapshot(dir.file("set"));
        expect_same_files(after, snapshot(dir.file("packed")));
        for (const auto &[name, file] : before) {
            // Members in `touched` are passed over because they are meant to be written again;
            // their bytes were already compared with the packed ones.
            if (std::find(c.touched.begin(), c.touched.end(), name) == c.touched.end()) {
                EXPECT_EQ(file.inode, after.at(name).inode) << name << " was not to be written";
            }
        }
        // Once whole, a second run writes nothing.
        const run_result again = repair(dir, c.args);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(contains(again.err, "result:       whole, nothing to write")) << again.err;
        const auto third = snapshot(dir.file("set"));
        // This covers the streams just written as well: even with --margin 0 a fresh stream is not
        // worn and must not be written twice.
        for (const auto &[name, file] : after)
            EXPECT_EQ(file.inode, third.at(name).inode) << name;
    }

    // Without --margin a worn member is whole, and left as it is.
    damage_digits(dir, "packed/" + D0, "set/" + D0);
    // The set is the one the last case left whole, so D0's digit errors are its only damage.
    const auto worn = snapshot(dir.file("set"));
    const run_result r = repair(dir, {"set"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "whole, nothing to write")) << r.err;
    EXPECT_EQ(worn.at(D0).inode, snapshot(dir.file("set")).at(D0).inode);
}

// The steps share one set and build on each other: D1 and P1 are missing, which the two parity
// pieces just cover, until D2 is deleted as well and nothing can be rebuilt.
TEST(RepairCli, TestAndOutputChangeNothingInPathAndBeyondTheParityNothingIsWritten)
{
    temp_dir dir;
    pack_four(dir, "packed");
    ASSERT_EQ(system(("cp -a '" + dir.file("packed") + "' '" + dir.file("set") + "'").c_str()), 0);
    unlink(dir.file("set/" + D1).c_str());
    unlink(dir.file("set/" + P1).c_str());
    const auto before = snapshot(dir.file("set"));

    // The trial run comes first, while both streams are still missing; status 0 here means that
    // the set could be repaired.
    const run_result t = repair(dir, {"-t", "set"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(contains(t.err, "to write:     set/" + D1 + " (missing)")) << t.err;
    EXPECT_TRUE(contains(t.err, "can be repaired, 2 streams to write (nothing written with --test)")) << t.err;

    // The directory has to exist beforehand, since -o refuses a path that is not one.
    mkdir(dir.file("out").c_str(), 0755);
    const run_result o = repair(dir, {"-o", "out", "set", "--json"});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto lines = json_lines(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    EXPECT_EQ(lines[0]["result"], "repaired");
    // The report names missing streams without ".sym", but written ones by their path with it.
    EXPECT_EQ(lines[0]["missing"], (nlohmann::json{D1.substr(0, D1.size() - 4), P1.substr(0, P1.size() - 4)}));
    EXPECT_EQ(lines[0]["written"][0]["stream"], "out/" + D1);
    const auto out = snapshot(dir.file("out"));
    // Exactly the two rebuilt streams: neither the members that were whole nor a leftover file may
    // be in the output directory.
    ASSERT_EQ(out.size(), 2u);
    const auto packed = snapshot(dir.file("packed"));
    EXPECT_TRUE(out.at(D1).bytes == packed.at(D1).bytes);
    EXPECT_TRUE(out.at(P1).bytes == packed.at(P1).bytes);
    // With -o the set keeps its gaps: D1 and P1 must still be missing from it after a successful
    // repair.
    const auto after = snapshot(dir.file("set"));
    expect_same_files(after, before);
    for (const auto &[name, file] : before)
        EXPECT_EQ(file.inode, after.at(name).inode) << name;

    // One more than the parity: status 4, the lost ranges named, nothing
    // written, with or without -t.
    unlink(dir.file("set/" + D2).c_str());
    // Three of the group's six streams are now gone, and four are needed to rebuild any.
    const auto short_of_parity = snapshot(dir.file("set"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"set"}, std::vector<std::string>{"-t", "set"}}) {
        const run_result r = repair(dir, args);
        EXPECT_EQ(r.status, 4) << r.err;
        // D1 holds bytes 65535 to 131069 and D2 131070 to 196604, reported as one range. The
        // missing P1 adds no lost bytes but counts among the three streams not written.
        EXPECT_TRUE(contains(r.err, "lost:         bytes 65535-196604")) << r.err;
        EXPECT_TRUE(contains(r.err, "left:         group 1 of 1, beyond its parity: 3 streams not written")) << r.err;
        expect_same_files(snapshot(dir.file("set")), short_of_parity);
    }
    // Under -q the JSON report is whole, and what is lost is still said on
    // standard error (for cron's mail).
    const run_result j = repair(dir, {"set", "--json", "-q"});
    EXPECT_EQ(json_lines(j.out).at(0)["result"], "damaged");
    EXPECT_EQ(json_lines(j.out).at(0)["left"].size(), 3u);
    // Compared whole rather than searched, so any further line on standard error under -q fails
    // the test.
    EXPECT_EQ(j.err, "vantor-repair: set " + ID + ": data lost beyond the parity, left as it is\n");
}

// Two sets share one directory. Given the directory, the program repairs both; given a member,
// only the set that member belongs to.
TEST(RepairCli, SeveralSetsInOneCallAndAMemberGivenAsPath)
{
    temp_dir dir;
    const std::string other = "00000000000000bb";
    pack_four(dir, "packed", ID, 3);
    pack_four(dir, "packed", other, 4);
    ASSERT_EQ(system(("cp -a '" + dir.file("packed") + "' '" + dir.file("set") + "'").c_str()), 0);
    const std::string other_d0 = "vset1-" + other + "-d0000000000of0000000004.sym";
    unlink(dir.file("set/" + D1).c_str());
    unlink(dir.file("set/" + other_d0).c_str());
    const run_result both = repair(dir, {"set", "--json"});
    EXPECT_EQ(both.status, 0) << both.err;
    const auto lines = json_lines(both.out);
    // One line of JSON for each set, not one for the call.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["result"], "repaired");
    EXPECT_EQ(lines[1]["result"], "repaired");
    expect_same_files(snapshot(dir.file("set")), snapshot(dir.file("packed")));

    // A member given as PATH: its set alone, in its directory.
    unlink(dir.file("set/" + D1).c_str());
    unlink(dir.file("set/" + other_d0).c_str());
    // D0 is itself whole and only points to its set; the missing D1 of that set has to come back
    // beside it.
    const run_result one = repair(dir, {"set/" + D0});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(file_exists(dir.file("set/" + D1)));
    EXPECT_FALSE(file_exists(dir.file("set/" + other_d0)));
    // The other set lacks a stream too, but it was not asked for, so its identity must not even be
    // mentioned.
    EXPECT_FALSE(contains(one.err, other)) << one.err;
}

// Each occupied name is a different case: a whole lone stream, a stream of another set that is
// past repair, and a link to the right member.
TEST(RepairCli, WhatIsAnotherStreamIsNeverReplacedAndTheMemberGoesBesideIt)
{
    temp_dir dir;
    pack_four(dir, "packed");
    ASSERT_EQ(system(("cp -a '" + dir.file("packed") + "' '" + dir.file("set") + "'").c_str()), 0);
    // A lone stream under one member's name, a damaged member of another set
    // under another's, and a link to the member under a third's.
    const std::vector<uint8_t> lone = encode_stream(0, "notes.txt", random_bytes(300, 2));
    write_file(dir.file("set/" + D1), lone);
    const std::vector<uint8_t> stranger =
        encode_stream(0, "vset1-00000000000000cc-d0000000000of0000000001", random_bytes(2000, 4));
    // Bytes 2000 to 2399 are words 500 to 599, all inside the second block (words 394 to 699).
    // That is far more than its parity can correct, while the first block still gives the stored
    // name, so the stream is known for another set's though it cannot be decoded.
    std::vector<uint8_t> damaged_stranger = stranger;
    for (size_t i = 2000; i < 2400; ++i)
        damaged_stranger[i] ^= 0x5a;
    write_file(dir.file("set/" + D2), damaged_stranger);
    // symlink fails on an existing name, so the member is removed first. The link's target is
    // resolved from "set", where ../packed is the reference directory.
    unlink(dir.file("set/" + P0).c_str());
    ASSERT_EQ(symlink(("../packed/" + P0).c_str(), dir.file("set/" + P0).c_str()), 0);
    const auto before = snapshot(dir.file("set"));

    const run_result r = repair(dir, {"set"});
    EXPECT_EQ(r.status, 4) << r.err; // the damaged stranger's set cannot be made whole
    EXPECT_TRUE(contains(r.err, "holds the stream notes.txt, left as it is")) << r.err;
    const auto after = snapshot(dir.file("set"));
    // For P0 the recorded bytes are empty on both sides, so it is the inode that shows the link is
    // still the same link.
    for (const std::string &kept : {D1, D2, P0}) {
        EXPECT_EQ(before.at(kept).inode, after.at(kept).inode) << kept;
        EXPECT_TRUE(before.at(kept).bytes == after.at(kept).bytes) << kept;
    }
    const auto packed = snapshot(dir.file("packed"));
    // The rebuilt member takes its own name with ".1" before ".sym". Rebuilding D1 and D2 needs
    // all four other pieces, D0, D3, P0 and P1, so it also depends on P0 being read through the
    // link.
    const std::string d1_aside = D1.substr(0, D1.size() - 4) + ".1.sym";
    const std::string d2_aside = D2.substr(0, D2.size() - 4) + ".1.sym";
    ASSERT_TRUE(after.count(d1_aside)) << r.err;
    EXPECT_TRUE(after.at(d1_aside).bytes == packed.at(D1).bytes);
    ASSERT_TRUE(after.count(d2_aside)) << r.err;
    EXPECT_TRUE(after.at(d2_aside).bytes == packed.at(D2).bytes);
    // The link is read as P0, whole: nothing written for it.
    EXPECT_EQ(after.size(), before.size() + 2);
}

// A stream outside any set has no parity pieces to be rebuilt from; it can only be written again
// from its own decoded data, and so only if that is exact.
TEST(RepairCli, ALoneStreamIsRefreshedOnlyWhenWornAndExact)
{
    temp_dir dir;
    mkdir(dir.file("lone").c_str(), 0755);
    write_file(dir.file("notes.txt"), random_bytes(20000, 8));
    ASSERT_EQ(run_program({VANTOR_BINARY, "notes.txt", "20"}, dir.path()).status, 0);
    damage_digits(dir, "vtr_out.sym", "lone/notes.sym");
    // Only the middle is overwritten. The first 4000 bytes keep the leader and the first block, so
    // the name and level can still be reported for a stream whose data is lost.
    std::vector<uint8_t> broken = read_file(dir.file("vtr_out.sym"));
    for (size_t i = 4000; i < broken.size() - 4000; ++i)
        broken[i] = static_cast<uint8_t>(i * 7);
    write_file(dir.file("lone/broken.sym"), broken);
    const auto before = snapshot(dir.file("lone"));

    // Without --margin, checked only; with -t, nothing written.
    const run_result checked = repair(dir, {"lone"});
    // notes.sym is whole, but one stream that does not decode is enough for status 4. The same
    // holds for the run with --margin below.
    EXPECT_EQ(checked.status, 4) << checked.err;
    EXPECT_TRUE(contains(checked.err, "stream lone/notes.sym: notes.txt, level 20: whole (")) << checked.err;
    EXPECT_TRUE(
        contains(checked.err, "lone/broken.sym: notes.txt, level 20: it does not decode exactly; left as it is"))
        << checked.err;
    // Given the one file, the run leaves its broken neighbour out, hence status 0.
    EXPECT_EQ(repair(dir, {"-t", "--margin", "0", "lone/notes.sym"}).status, 0);
    expect_same_files(snapshot(dir.file("lone")), before);

    const run_result r = repair(dir, {"--margin", "0", "lone"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "worn, written again: lone/notes.sym (worn, replaced)")) << r.err;
    const auto after = snapshot(dir.file("lone"));
    // The refreshed stream equals the encoder's first output byte for byte, not just in the data
    // it decodes to.
    EXPECT_TRUE(after.at("notes.sym").bytes == read_file(dir.file("vtr_out.sym")));
    EXPECT_EQ(after.at("broken.sym").inode, before.at("broken.sym").inode);
    EXPECT_TRUE(after.at("broken.sym").bytes == before.at("broken.sym").bytes);
}

// The test plays the first run: it holds the lock on the directory itself, so the program must
// refuse and name this process.
TEST(RepairCli, ASecondRunExitsFiveNamingTheFirst)
{
    temp_dir dir;
    pack_four(dir, "set");
    unlink(dir.file("set/" + D1).c_str());
    const int fd = open(dir.file("set").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not to the path: the program opens the directory for itself
    // and so meets this lock as a stranger's.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const run_result r = repair(dir, {"set"});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "set is being repaired by another run (process " + std::to_string(getpid()))) << r.err;
    EXPECT_FALSE(file_exists(dir.file("set/" + D1)));
    EXPECT_EQ(repair(dir, {"-t", "set"}).status, 0) << "a test writes nothing and takes no lock";
    // Closing the last descriptor of the open file releases the lock, and the same repair then
    // goes through.
    close(fd);
    EXPECT_EQ(repair(dir, {"set", "-q"}).status, 0);
    EXPECT_TRUE(file_exists(dir.file("set/" + D1)));
}

TEST(RepairCli, RefusesBadArgumentsWithTheirStatus)
{
    temp_dir dir;
    mkdir(dir.file("empty").c_str(), 0755);
    write_file(dir.file("junk"), random_bytes(3000, 1));
    // The statuses tell the causes apart: 1 for a bad argument, 2 for a path that cannot be read,
    // 3 for a readable path with nothing to repair. "nowhere" and "missing" are never created.
    check_cli_cases(VANTOR_REPAIR_BINARY,
                    {
                        {{}, 1, "", "no PATH given"},
                        {{"--margin", "101", "empty"}, 1, "", "--margin must be a percent from 0 to 100, not '101'"},
                        {{"--margin", "-1", "empty"}, 1, "", "--margin must be a percent"},
                        {{"--set", "ABC", "empty"}, 1, "", "--set must be a set identity"},
                        {{"-o", "nowhere", "empty"}, 1, "", "the output 'nowhere' is not a directory"},
                        {{"missing"}, 2, "", "cannot read missing: No such file or directory"},
                        {{"empty"}, 3, "", "no set or stream in empty"},
                        {{"junk"}, 3, "", "junk holds no stream"},
                        {{"--set", ID, "empty"}, 3, "", "no stream of the set in empty"},
                    },
                    dir.path());
}

TEST(RepairCli, AFullDiskOrASignalStopsAtAStreamAndLeavesNoPartOfOne)
{
    temp_dir dir;
    write_file(dir.file("small"), random_bytes(1000, 5));
    ASSERT_EQ(run_program({VANTOR_PACK_BINARY, "small", "-o", "packed", "-l", "10", "-p", "2", "--set-id", ID, "-q"},
                          dir.path())
                  .status,
              0);
    ASSERT_EQ(system(("cp -a '" + dir.file("packed") + "' '" + dir.file("set") + "'").c_str()), 0);
    const std::string d = PREFIX + "d0000000000of0000000001.sym";
    const std::string p = PREFIX + "p0000000000of0000000001-001of002.sym";
    unlink(dir.file("set/" + d).c_str());
    unlink(dir.file("set/" + p).c_str());
    const auto before = snapshot(dir.file("set"));
    // Measured from the packed stream, so the limit below stays under its size if the format's
    // overhead changes.
    const size_t stream = read_file(dir.file("packed/" + d)).size();
    // A file-size limit below a stream (the scratch file of the decoded
    // bytes stays under it): a full disk at the first stream.
    const run_result full = repair(dir, {"set"}, static_cast<long long>(stream / 2));
    EXPECT_EQ(full.status, 5) << full.err;
    EXPECT_TRUE(contains(full.err, "File too large")) << full.err;
    expect_same_files(snapshot(dir.file("set")), before);

    // Stopped by a signal at any moment: what is there is whole, and a run
    // after it finishes the work.
    write_file(dir.file("big"), random_bytes(60 * 65535, 6));
    // No --set-id here, so the names are taken from the snapshot instead of the constants above.
    ASSERT_EQ(run_program({VANTOR_PACK_BINARY, "big", "-o", "bigset", "-l", "10", "-p", "20", "-q"}, dir.path()).status,
              0);
    const auto packed = snapshot(dir.file("bigset"));
    for (const char *after : {"0.02", "0.1", "0.3"}) {
        SCOPED_TRACE(after);
        // Every fifth name in sorted order goes, which takes 12 of the 60 data pieces along with
        // some of the rest. Each round starts from a whole set, because the one before it ended
        // with a completed repair.
        size_t n = 0;
        for (const auto &[name, file] : packed)
            if (n++ % 5 == 0)
                unlink(dir.file("bigset/" + name).c_str());
        const run_result t =
            run_program({"/usr/bin/timeout", "-s", "TERM", after, VANTOR_REPAIR_BINARY, "bigset"}, dir.path());
        // timeout exits with 124 when it had to send the signal, and otherwise with the program's
        // own status. Both are accepted, since how far a run gets in the time depends on the
        // machine.
        EXPECT_TRUE(t.status == 0 || t.status == 124) << t.status << " " << t.err;
        if (t.status == 124 && contains(t.err, "stopped by SIGTERM")) {
            EXPECT_TRUE(contains(t.err, "written, each whole under its name")) << t.err;
        }
        // Streams may still be missing after the signal, but each file present must be a packed
        // one with all its bytes, so a temporary or partly written file fails.
        for (const auto &[name, file] : snapshot(dir.file("bigset"))) {
            ASSERT_TRUE(packed.count(name)) << name << " is no stream of the set";
            EXPECT_TRUE(file.bytes == packed.at(name).bytes) << name;
        }
        EXPECT_EQ(repair(dir, {"bigset", "-q"}).status, 0);
        expect_same_files(snapshot(dir.file("bigset")), packed);
    }
}

TEST(RepairCli, AProgressBarShowsOnATerminalOnly)
{
    if (!file_exists("/usr/bin/script"))
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    temp_dir dir;
    pack_four(dir, "set");
    unlink(dir.file("set/" + D1).c_str());
    // script runs the command on a pseudo-terminal and, with -e, passes on its exit status.
    // Standard error goes to that terminal too, so the bar is looked for in `out`.
    const run_result shown =
        run_program({"/usr/bin/script", "-qec",
                     std::string("VANTOR_PROGRESS_DELAY_MS=0 ") + VANTOR_REPAIR_BINARY + " set", "/dev/null"},
                    dir.path());
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_TRUE(contains(shown.out, "vantor-repair: set [#")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "vantor-repair: set " + ID + " [#")) << shown.out;
    // The run above wrote D1 back. Without deleting it again there would be nothing to repair, and
    // the bar could be absent for that reason alone.
    unlink(dir.file("set/" + D1).c_str());
    const run_result piped =
        run_program({"/usr/bin/env", "VANTOR_PROGRESS_DELAY_MS=0", VANTOR_REPAIR_BINARY, "set"}, dir.path());
    ASSERT_EQ(piped.status, 0);
    // The same variable is set for both runs, so the terminal is the only difference that can
    // account for the missing bar.
    EXPECT_FALSE(contains(piped.err, "[#")) << piped.err;
}

// Both packs use the same identity but hold different files. Mixing their manifests must stop the
// repair before anything is written.
TEST(RepairCli, TwoPacksUnderOneIdentityAreLeftAlone)
{
    temp_dir dir;
    pack_four(dir, "set");
    write_file(dir.file("other"), random_bytes(70000, 12));
    ASSERT_EQ(
        run_program({VANTOR_PACK_BINARY, "other", "-o", "b", "-l", "10", "-p", "2", "--set-id", ID, "-q"}, dir.path())
            .status,
        0);
    for (const std::string &name : dir_entries(dir.file("b"))) {
        if (name.find("-m000000of000001-") != std::string::npos) {
            // Both packs give their manifest copies the same names, so a plain move would replace
            // those in "set". The "b-" prefix keeps both, and the stream has to be recognised by
            // what it holds.
            ASSERT_EQ(rename(dir.file("b/" + name).c_str(), dir.file("set/b-" + name).c_str()), 0);
        }
    }
    // One missing piece is well within the parity, so only the conflict can be what keeps it from
    // being rebuilt.
    unlink(dir.file("set/" + D1).c_str());
    const auto before = snapshot(dir.file("set"));
    const run_result r = repair(dir, {"set", "--json"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(json_lines(r.out).at(0)["result"], "conflict");
    EXPECT_TRUE(contains(json_lines(r.out).at(0)["error"], "two packs under one identity")) << r.out;
    expect_same_files(snapshot(dir.file("set")), before);
}
