// Outcomes, the journal and its resume, on the whole program below the
// operator: the window, the real line device and the telephony service with
// its simulated exchange, on the virtual loop.
#include "tests/app/AppFixture.h"

#include "app/Journal.h"
#include "app/ResultExport.h"
#include "platform/tapi/SimControl.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"
#include "tests/support/RiffBuilder.h"

#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <map>
#include <sstream>

namespace {

// Runs the whole program against the simulated exchange and adds helpers that read the journal
// folder back. card is declared before soundCard, so it is built before soundCard takes it as the
// default output for the fixture's lifetime.
class JournalFixture : public AppFixture {
protected:
    std::shared_ptr<platform::NullSoundCard> card = std::make_shared<platform::NullSoundCard>();
    platform::ScopedDefaultOutput soundCard{card};
    std::string promptFile;

    // Every journal test starts with the base fixture set up, TZ fixed at UTC, and a fresh prompt
    // file.
    void SetUp() override
    {
        AppFixture::SetUp();
        tapiSimKeepRecords(1);
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // At 8000 samples a second, mono and 16 bits, one second is 8000 × 1 × 2 = 16000 bytes;
        // zeros make it silence.
        wavetest::Bytes data(16000, 0);  // one second
        promptFile = wavetest::writeTemp(
            wavetest::riff(
                "WAVE", {wavetest::chunk("fmt ", wavetest::fmtBlock(1, 1, 8000, 16)), wavetest::chunk("data", data)}),
            "p.wav");
    }

    // A new program on the simulated exchange, list imported, not started.
    void open(const std::string& numbers)
    {
        // Each call replaces any earlier form, and MainForm is pointed at the new one, so a second
        // open after crash() acts as a fresh start of the program.
        form = std::make_unique<TForm1>(TForm1::Options{dir + "kaveno", {}});
        platform::ui::application().MainForm = form.get();
        importNumbers(numbers);
        form->Edit5->setText(QString::fromStdString(promptFile));
        // The prefix is emptied so the exchange sees the numbers exactly as listed.
        form->Edit3->setText("");
        // 2027-01-15 08:00:00 UTC now.
        form->WallClock = [this, start = loop.now()] {
            return std::int64_t(1'800'000'000'000) + std::int64_t(loop.now() - start);
        };
    }
    bool finished() const
    {
        // The broadcast counts as over only when all three hold at once: no call phase, idle
        // buttons and a stopped Timer2.
        return form->Phase() == TForm1::CallPhase::None && idleButtons() && !form->Timer2->Enabled();
    }

    std::string journalDir() const { return dir + "data/kaveno/"; }
    // Returns an empty list when the folder was never created. Sorting gives a stable order, so
    // index 0 is the same file on every read.
    std::vector<std::string> journals() const
    {
        std::vector<std::string> out;
        if (std::filesystem::exists(journalDir()))
            for (const auto& e : std::filesystem::directory_iterator(journalDir()))
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The "call" lines of a journal, split at tabs.
    static std::vector<std::vector<std::string>> calls(const std::string& journal)
    {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(journal);
        // Each journal line is split on tabs; only lines whose first field is "call" are kept.
        // Fields as the tests use them: 1 is the 1-based position, 2 the number, 3 the key
        // feedback, 4 the outcome key, and 5 to 7 the dialled, connected and ended times.
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '\t');)
                f.push_back(x);
            // getline drops an empty last field. "call\t3\t30\t" would yield only call, 3 and 30,
            // so an empty field is added to keep the column count.
            if (line.ends_with('\t'))
                f.emplace_back();
            if (!f.empty() && f[0] == "call")
                out.push_back(f);
        }
        return out;
    }
    std::vector<std::string> dialled() const
    {
        std::vector<std::string> out;
        // tapisim keeps its records across forms, so this lists every dial string of the test in
        // order, including those from runs before a crash.
        for (const auto& c : tapisim::calls())
            out.push_back(c.dialString);
        return out;
    }
    // The program dies now: what is on disk stays, nothing else is written.
    void crash()
    {
        // Journal contents are snapshotted before the form is destroyed, because its destructor
        // may still write. Afterwards, files that appeared during teardown are deleted and the
        // snapshots are written back, so the disk looks as it did at the moment of the crash.
        std::map<std::string, std::string> disk;
        for (const std::string& j : journals())
            disk[j] = read(j);
        form.reset();
        for (const std::string& j : journals())
            if (!disk.count(j))
                std::filesystem::remove(j);
        for (const auto& [path, content] : disk)
            write(path, content);
    }
};

}  // namespace

TEST_F(JournalFixture, EveryCallKeepsItsOutcomeInRowJournalAndExport)
{
    // One number for each outcome. 444 is busy shown by a disconnect, and 777 is cut short below;
    // "12x" is never sent to the exchange.
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice,data\n"
                      "timing giveup=20s\n"
                      "number 111 answer rings=1 keys=5@300ms\n"
                      "number 222 answer rings=1\n"
                      "number 333 busy\n"
                      "number 444 busy signal=disconnect\n"
                      "number 555 noanswer\n"
                      "number 666 unobtainable\n"
                      "number 777 noanswer\n");
    open("111\r\n222\r\n333\r\n444\r\n555\r\n666\r\n12x\r\n777\r\n");
    form->SpeedButton2->click();
    // The line goes out of service while 777 rings: the service cuts the call.
    ASSERT_TRUE(loop.runUntil(
        [&] { return tapisim::calls().size() == 7 && tapisim::calls().back().outcome == "ringing"; }, 600000));
    tapiSimLineDevState(0, LINEDEVSTATE_OUTOFSERVICE, 0, 0);
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 8 && finished(); }, 600000));
    EXPECT_TRUE(operatorAnswers.boxes.empty());

    // Row order matches the list, and 777 ends as failed because the line went out of service
    // while it rang.
    const std::vector<std::pair<CallOutcome, const char*>> expected = {
        {CallOutcome::Keys, "keys"},
        {CallOutcome::Answered, "answered"},
        {CallOutcome::Busy, "busy"},
        {CallOutcome::Busy, "busy"},
        {CallOutcome::NoAnswer, "no-answer"},
        {CallOutcome::Failed, "failed"},
        {CallOutcome::NotDialable, "not-dialable"},
        {CallOutcome::Failed, "failed"},
    };
    ASSERT_EQ(journals().size(), 1u);
    const std::string journal = read(journals()[0]);
    const auto lines = calls(journal);
    ASSERT_EQ(lines.size(), 8u);
    const std::string csv = resultsCsv(form->ListModel->rows());
    // Each of the eight rows must agree four ways: row outcome, tooltip text, journal line and CSV
    // export.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const auto& [outcome, key] = expected[static_cast<std::size_t>(i)];
        EXPECT_EQ(row(i).outcome, outcome);
        EXPECT_EQ(form->ListModel->data(form->ListModel->index(i, 0), Qt::ToolTipRole).toString().toStdString(),
                  outcomeInfo(outcome).text);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)][1], std::to_string(i + 1));
        EXPECT_EQ(lines[static_cast<std::size_t>(i)][2], row(i).number);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)][4], key);
        EXPECT_NE(csv.find(row(i).number + "," + row(i).feedback + "," + outcomeInfo(outcome).text + ","),
                  std::string::npos);
    }
    EXPECT_EQ(row(0).feedback, "5");
    EXPECT_EQ(lines[0][3], "5");
    // Dialled at the start; answered after dial tone, digits, proceeding and
    // one ring (7.3 s); ended by the key 0.3 s later.
    EXPECT_EQ(lines[0][5], "2027-01-15 08:00:00");
    // 7.3 s after the start, shown to the whole second.
    EXPECT_EQ(lines[0][6], "2027-01-15 08:00:07");
    EXPECT_EQ(lines[0][7], "2027-01-15 08:00:07");
    EXPECT_EQ(row(0).connected, lines[0][6]);
    // A busy call has no connected time, but it still has an end time.
    EXPECT_EQ(lines[2][6], "");  // busy: never connected
    EXPECT_NE(lines[2][7], "");
    EXPECT_TRUE(journal.ends_with("\tdone\n"));
    // A journal that ends with its done line leaves nothing to resume for this list.
    EXPECT_FALSE(Journal::unfinished(dir + "numbers.txt", *form->NumberList));
}

TEST_F(JournalFixture, CrashMidCallKeepsFinishedCallsAndResumeDialsTheRest)
{
    // "." answers every number not listed by name, so only 2 gives a key.
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice,data\nnumber 2 answer rings=1 keys=7@300ms\n"
                      "number . answer rings=1\n");
    const std::string list = "1\r\n2\r\n3\r\n4\r\n5\r\n";
    open(list);
    form->SpeedButton2->click();
    // Two rows plus the Playing phase means numbers 1 and 2 are finished and 3 is playing when the
    // crash hits.
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 2 && form->Phase() == TForm1::CallPhase::Playing; }, 600000));
    crash();

    ASSERT_EQ(journals().size(), 1u);
    const std::string journal = read(journals()[0]);
    const auto lines = calls(journal);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][2], "1");
    EXPECT_EQ(lines[1][2], "2");
    EXPECT_EQ(lines[1][3], "7");
    // With no end line, the journal stays open for resuming.
    EXPECT_EQ(journal.find("end\t"), std::string::npos);

    // A new run on the same list continues after the last finished number.
    const std::size_t before = tapisim::calls().size();
    open(list);
    // The queued IDYES answers the resume question that the start button raises.
    operatorAnswers.boxAnswers.push_back(platform::ui::IDYES);
    form->SpeedButton2->click();
    ASSERT_EQ(operatorAnswers.boxes.size(), 1u);
    EXPECT_NE(operatorAnswers.boxes[0].text.find("已完成 2 个号码"), std::string::npos);
    // The rows restored from the journal are shown before any new dialling, with their feedback
    // and outcome.
    ASSERT_EQ(rowCount(), 2);  // the finished calls are back
    EXPECT_EQ(row(1).feedback, "7");
    EXPECT_EQ(row(1).outcome, CallOutcome::Keys);
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 5 && finished(); }, 600000));
    const auto all = dialled();
    // Only the exchange calls made after the restart are compared, so the first run's calls do not
    // count.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_EQ(std::count(all.begin(), all.end(), "1"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "2"), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(row(i).number, std::to_string(i + 1));
    // One journal for the list, now complete.
    ASSERT_EQ(journals().size(), 1u);
    const std::string done = read(journals()[0]);
    EXPECT_EQ(calls(done).size(), 5u);
    // Resuming appends a resumed line to the same file instead of starting a second journal.
    EXPECT_NE(done.find("\nresumed\t"), std::string::npos);
    EXPECT_TRUE(done.ends_with("\tdone\n"));
    EXPECT_FALSE(Journal::unfinished(dir + "numbers.txt", *form->NumberList));
}

TEST_F(JournalFixture, JournalThatCannotBeWrittenIsShownOnceAndTheBroadcastGoesOn)
{
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice,data\nnumber . answer rings=1\n");
    open("1\r\n2\r\n3\r\n4\r\n");
    // Files may not grow past the journal's first call, as on a full disk.
    const std::size_t header =
        std::string("kaveno-journal\t1\nlist\t\nstarted\t2027-01-15 08:00:00\n").size() + (dir + "numbers.txt").size();
    // Header plus 100 bytes lets one call line of about 80 bytes through, but never a second.
    const std::size_t limit = header + 100;  // a call line takes about 80 bytes
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    form->SpeedButton2->click();
    // The old limit is restored before the ASSERT, so a failure cannot leave later tests with a
    // tiny file limit.
    const bool done = loop.runUntil([&] { return rowCount() == 4 && finished(); }, 600000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(done);
    EXPECT_EQ(panel(4), "广播全部结束！");
    ASSERT_EQ(operatorAnswers.boxes.size(), 1u);
    EXPECT_EQ(operatorAnswers.boxes[0].icon, platform::ui::MsgIcon::Warning);
    // The single warning names the journal file that could not be written.
    EXPECT_NE(operatorAnswers.boxes[0].text.find(journals()[0]), std::string::npos);
    // What reached the disk is whole lines only.
    const std::string journal = read(journals()[0]);
    EXPECT_LE(journal.size(), limit);
    EXPECT_TRUE(journal.ends_with("\n"));
    EXPECT_EQ(calls(journal).size(), 1u);
}

TEST_F(JournalFixture, ResumeIsAskedForTheLastJournalOfTheSameList)
{
    // startBroadcast uses the fixture's line device. After the first call and the 8 s wait, the
    // second number is being dialled when the crash hits.
    startBroadcast("1\r\n2\r\n3\r\n");
    answerAndListen();
    loop.advance(8000);
    ASSERT_EQ(device->dials.size(), 2u);
    crash();
    ASSERT_EQ(journals().size(), 1u);

    // Cancel: nothing starts, nothing changes.
    makeForm();
    importNumbers("1\r\n2\r\n3\r\n");
    form->Edit5->setText(QString::fromStdString(voiceFile));
    operatorAnswers.boxAnswers.push_back(platform::ui::IDCANCEL);
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.boxes.size(), 1u);
    EXPECT_TRUE(device->dials.empty());
    EXPECT_TRUE(form->SpeedButton1->isEnabled() && form->SpeedButton2->isEnabled());
    EXPECT_EQ(rowCount(), 0);

    // No: from the first number, in a journal of its own.
    operatorAnswers.boxAnswers.push_back(platform::ui::IDNO);
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.boxes.size(), 2u);
    EXPECT_EQ(device->dials, (std::vector<std::string>{"1"}));
    EXPECT_EQ(rowCount(), 0);
    // No starts over in a second journal. The first journal stays on disk, but only the newest
    // journal of a list is consulted.
    EXPECT_EQ(journals().size(), 2u);
    // The newer journal has no finished call yet: nothing to continue...
    EXPECT_FALSE(Journal::unfinished(dir + "numbers.txt", *form->NumberList));
    // ...until its first call is finished; a list that no longer holds that
    // call's number where it was is another list.
    answerAndListen();
    loop.advance(8000);
    crash();
    makeForm();
    importNumbers("1\r\n2\r\n3\r\n");
    const auto progress = Journal::unfinished(dir + "numbers.txt", *form->NumberList);
    ASSERT_TRUE(progress);
    // next is the 0-based index of the first number still to call: one finished call gives 1.
    EXPECT_EQ(progress->next, 1);
    // The journal's first call was "1" at position 0; after "0" is put in front, that position
    // holds "0", so the journal no longer fits.
    importNumbers("0\r\n1\r\n2\r\n3\r\n");
    EXPECT_FALSE(Journal::unfinished(dir + "numbers.txt", *form->NumberList));
    importNumbers("1\r\n2\r\n3\r\n", "other.txt");
    // The same numbers under another file path count as another list.
    EXPECT_FALSE(Journal::unfinished(dir + "other.txt", *form->NumberList));
}

TEST_F(JournalFixture, CallsCutShortAreJournalledWithTheirOutcome)
{
    // Closing the window mid-call: the call counts as done, the list does not.
    startBroadcast("1\r\n2\r\n3\r\n");
    device->answer();
    loop.runUntilIdle();
    // Destroying the form mid-call journals that call as stopped, without an end line.
    form.reset();
    ASSERT_EQ(journals().size(), 1u);
    std::string journal = read(journals()[0]);
    auto lines = calls(journal);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][4], "stopped");
    EXPECT_EQ(journal.find("end\t"), std::string::npos);
    makeForm();
    importNumbers("1\r\n2\r\n3\r\n");
    const auto progress = Journal::unfinished(dir + "numbers.txt", *form->NumberList);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->next, 1);
    // Stopped calls come back as rows, and resuming starts after them.
    EXPECT_EQ(progress->rows[0].outcome, CallOutcome::Stopped);

    // A prompt that cannot be played ends the broadcast, and its journal.
    form->Edit5->setText(QString::fromStdString(voiceFile));
    device->playError = [] { throw ETapiWaveFail(); };
    // IDNO starts a fresh journal, so this error run is kept apart from the stopped one.
    operatorAnswers.boxAnswers.push_back(platform::ui::IDNO);
    form->SpeedButton2->click();
    device->answer();
    loop.runUntilIdle();
    EXPECT_EQ(panel(4), "广播因错误终止！");
    ASSERT_EQ(journals().size(), 2u);
    // The old journal is unchanged, so the file whose content differs is the new one.
    journal = read(journals()[0]) == journal ? read(journals()[1]) : read(journals()[0]);  // the new one
    lines = calls(journal);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][4], "error");
    // A broadcast ended by an error closes its journal with an error line instead of done.
    EXPECT_TRUE(journal.ends_with("\terror\n"));
    EXPECT_EQ(rowCount(), 0);  // the window's rows are as they were
}

TEST_F(JournalFixture, UnwritableFolderIsShownOnceAndTheBroadcastGoesOn)
{
    // A plain file named data blocks the creation of the journal folder.
    write(dir + "data", "a file where the data folder should be");
    startBroadcast("1\r\n2\r\n");
    answerAndListen();
    loop.advance(8000);
    answerAndListen();
    loop.advance(8000);
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(panel(4), "广播全部结束！");
    // Two calls fail to write, yet the warning is shown only once.
    ASSERT_EQ(operatorAnswers.boxes.size(), 1u);
    EXPECT_EQ(operatorAnswers.boxes[0].icon, platform::ui::MsgIcon::Warning);
    EXPECT_NE(operatorAnswers.boxes[0].text.find("广播记录无法写入"), std::string::npos);
}

TEST(Journal, LineCutShortByACrashIsDroppedWhenContinuing)
{
    const std::string list = std::string(std::getenv("KAVENO_TEST_DIR")) + "/torn.txt";
    // The second entry has a tab before it and a space after it, to show how entries are trimmed
    // for dialling and matched as imported.
    std::ofstream(list, std::ios::binary) << "10\r\n\t20 \r\n30\r\n";
    TStringList numbers;
    numbers.LoadFromFile(list);
    std::string path;
    {
        Journal journal;
        journal.start(list, "2027-01-15 08:00:00");
        // The ResultRow fields are number, feedback, outcome and the three times that fill journal
        // columns 5 to 7.
        journal.record(0, "10", ResultRow{"10", "1", CallOutcome::Keys, "a", "b", "c"});
        journal.record(1, "\t20 ", ResultRow{"20", "", CallOutcome::Busy, "d", "", "e"});
        path = journal.path();
    }
    // A call line with no newline, as if the process died halfway through writing it.
    std::ofstream(path, std::ios::binary | std::ios::app) << "call\t3\t30\t\tansw";  // the crash
    auto progress = Journal::unfinished(list, numbers);
    ASSERT_TRUE(progress);
    // The torn line is not counted: two whole calls give next index 2.
    EXPECT_EQ(progress->next, 2);
    ASSERT_EQ(progress->rows.size(), 2u);
    EXPECT_EQ(progress->rows[1].number, "20");  // trimmed as dialled; the entry matched as imported
    EXPECT_EQ(progress->rows[1].outcome, CallOutcome::Busy);
    {
        Journal journal;
        journal.resume(progress->path, "2027-01-15 09:00:00");
        journal.record(2, "30", ResultRow{"30", "", CallOutcome::NoAnswer, "f", "", "g"});
        journal.finish("done", "2027-01-15 09:01:00");
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The busy line is followed directly by resumed, so resume cut the torn bytes before
    // appending.
    EXPECT_NE(text.str().find("\tbusy\td\t\te\nresumed\t2027-01-15 09:00:00\ncall\t3\t30\t\tno-answer\tf\t\tg\nend\t"),
              std::string::npos);
    EXPECT_FALSE(Journal::unfinished(list, numbers));
}
