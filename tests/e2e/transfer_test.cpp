// File transfer, end to end: the recipient lookup, the file prompt and its retry, the staging
// copy and its move into the recipient's directory, and the deletion question.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sending_fixture.hh"

namespace tavimo::test {
namespace {

// Sends files from ALICE to BOB through the real program and checks both mail directories as well
// as the prompts. A transfer goes from the recipient to the file name, asks again while the file
// is not found, delivers a copy with a new .NEW name and then asks whether to delete the original.
// An abort leaves the .TMP staging copy in ALICE's directory. The test content here holds each
// byte value, a CR LF and text after a Ctrl-Z, so a copy that converts line ends or stops at an
// end mark fails the comparison.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + "\r\nno header\n\x1a trailing";
}

// Each test gets a new object and with it a fresh post office. The user table is not written in
// SetUp, because tests need different records, so each one writes it before it starts the program.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice = po.make_maildir("alice", 0777);
    bob = po.make_maildir("bob", 0777);
  }
  // ALICE keeps her directory. A test can give BOB one that does not exist, or a command to be run
  // when something is delivered to him.
  void users(const std::string& bob_dir, const std::string& bob_command = "") {
    po.write_table({{"ALICE", alice, "", ""}, {"BOB", bob_dir, bob_command, ""}});
  }
  // From the main menu to the file prompt, with BOB as the recipient.
  void to_file_prompt(VTerm& t) {
    t.send("T");
    ASSERT_TRUE(shows(t, "Enter the user's mail name ...", 24));
    EXPECT_EQ(t.row(24).find("Enter the user's mail name ..."), 18u);
    t.send("bob");
    t.key("Enter");
    ASSERT_TRUE(shows(t, "Type the filename to send ..", 24));
  }

  PostOffice po;
  std::string alice, bob;
};

TEST_F(TransferTest, ARelativeNameIsSentFromTheSendersDirectoryByteForByte) {
  // The program fills in the bracketed part and the shell runs the rest. Listing bob at that
  // moment records whether the file was already there when the command ran.
  users(bob, "echo [alltrim(name)] $(ls bob) >> marker");
  PostOffice::write_file(alice + "/REPORT.TXT", all_bytes());
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  to_file_prompt(t);
  t.key("F1");
  ASSERT_TRUE(shows(t, "type the name and path of the file to transfer", 10));
  // A key closes the help and must bring the file prompt back.
  t.send(" ");
  ASSERT_TRUE(shows(t, "Type the filename to send ..", 24));
  // Typed in small letters, the name has to find REPORT.TXT.
  t.send("report.txt");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "File transfer complete.  Delete the original? (Y/N) "));
  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(ends_with(names[0], ".NEW"));
  EXPECT_EQ(PostOffice::read_file(bob + "/" + names[0]), all_bytes());
  // One line with the user and the file name shows that the command ran once, and after the
  // delivery.
  EXPECT_EQ(PostOffice::read_file(po.path("marker")), "BOB " + names[0] + "\n");
  // Nothing is left behind in the sender's directory but the original.
  EXPECT_EQ(files_in(alice), std::vector<std::string>{"REPORT.TXT"});
  EXPECT_FALSE(shows(t, "Trying to mail file", -1, 200));
  t.send("n");
  ASSERT_TRUE(at_menu(t));
  EXPECT_TRUE(PostOffice::exists(alice + "/REPORT.TXT"));
}

TEST_F(TransferTest, ARecipientWithoutAMailDirectoryIsToldBeforeTheFileIsAskedFor) {
  users("  ");
  PostOffice::write_file(alice + "/REPORT.TXT", "the report");
  const std::vector<std::string> root_before = files_in("/");
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  t.send("T");
  ASSERT_TRUE(shows(t, "Enter the user's mail name ...", 24));
  t.send("bob");
  t.key("Enter");
  ASSERT_TRUE(
      shows(t, "User BOB has no mail directory, nothing sent.  Press any key to return ... ", 24));
  EXPECT_EQ(t.row(24).find("User BOB"), 0u);
  t.send(" ");
  ASSERT_TRUE(at_menu(t));
  EXPECT_EQ(files_in(alice), std::vector<std::string>{"REPORT.TXT"});
  EXPECT_EQ(files_in("/"), root_before);
}

TEST_F(TransferTest, AMissingFileIsAskedForAgainWithTheFullPath) {
  users(bob);
  PostOffice::write_file(alice + "/NOTES", "the notes");
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  to_file_prompt(t);
  t.send("notes.txt");
  t.key("Enter");
  // The retry field offers the whole path in DOS form: the directory, a backslash and the typed
  // name in capitals.
  const std::string full = alice + "\\NOTES.TXT";
  ASSERT_TRUE(shows(t, "Can't find that file, try another name .. " + full, 24));
  EXPECT_EQ(t.row(24).find("Can't find that file"), 0u);
  // Still not there: asked again.
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Can't find that file, try another name ..", 24));
  // Remove ".TXT" from the path; the text as edited is the path, with no directory added.
  t.key("Home");
  // Stops four characters before the end, on the dot: a path of 30 characters takes 26 steps.
  // Ctrl-Y then removes ".TXT". Adding 4 to i avoids a subtraction from the unsigned size.
  for (size_t i = 0; i + 4 < full.size(); ++i) t.key("Right");
  t.key("Ctrl-Y");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "File transfer complete.  Delete the original? (Y/N) "));
  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(PostOffice::read_file(bob + "/" + names[0]), "the notes");
  // Esc counts as no, so the original stays.
  t.key("Esc");
  ASSERT_TRUE(at_menu(t));
  EXPECT_TRUE(PostOffice::exists(alice + "/NOTES"));
}

// The retry field is as wide as the whole entry with the mail directory in front, so a name
// typed too short can be extended; the field scrolls within the row.
TEST_F(TransferTest, TheRetryFieldExtendsANameTypedTooShort) {
  // A relative mail directory, long enough that the path fills the rest of the row.
  const std::string dir = "SENDERS-MAIL-DIRECTORY-WITH-A-LONG-NAME";
  po.make_maildir(dir, 0777);
  po.write_table({{"ALICE", dir, "", ""}, {"BOB", bob, "", ""}});
  PostOffice::write_file(po.path(dir) + "/NOTES.TXT", "the notes");
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  to_file_prompt(t);
  // The prompt and its blank take 42 of the 80 columns and leave 38. The directory has 39
  // characters, and with a backslash and NOTES the path comes to 45, so it cannot fit without
  // scrolling.
  t.send("notes");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Can't find that file, try another name ..", 24));
  t.key("End");
  t.send(".TXT");
  // The end of the path is in view: the field scrolled sideways within its row.
  ASSERT_TRUE(shows(t, "\\NOTES.TXT", 24)) << t.screen();
  EXPECT_EQ(t.row(24).find("Can't find that file"), 0u);
  t.key("Enter");
  ASSERT_TRUE(shows(t, "File transfer complete.  Delete the original? (Y/N) "));
  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(PostOffice::read_file(bob + "/" + names[0]), "the notes");
  t.send("n");
  ASSERT_TRUE(at_menu(t));
}

TEST_F(TransferTest, AnUnmappedDriveNamesTheVariableToSet) {
  users(bob);
  PostOffice::write_file(alice + "/X.TXT", "x");
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  to_file_prompt(t);
  // X.TXT does exist in ALICE's directory, so dropping the drive and looking there would wrongly
  // succeed.
  t.send("q:\\x.txt");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Can't find that file, try another name .. Q:\\X.TXT", 24));
  ASSERT_TRUE(shows(t, "ERROR: drive Q: is not mapped; set TAVIMO_DRIVE_Q.", 23));
  // A path that is simply not there says nothing of drives.
  t.key("Ctrl-Y");
  t.send("\\NO\\SUCH.TXT");
  t.key("Enter");
  // The drive notice on row 23 must be taken away once a path without that fault has been tried.
  ASSERT_TRUE(t.wait_gone("TAVIMO_DRIVE_Q")) << t.screen();
  ASSERT_TRUE(shows(t, "Can't find that file, try another name .. \\NO\\SUCH.TXT", 24));
  t.key("Esc");
  ASSERT_TRUE(at_menu(t));
  EXPECT_TRUE(files_in(bob).empty());
}

TEST_F(TransferTest, EscAtTheRetryPromptEndsTheTransfer) {
  users(bob);
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  to_file_prompt(t);
  t.send("nothing.here");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Can't find that file, try another name ..", 24));
  t.key("Esc");
  ASSERT_TRUE(at_menu(t));
  EXPECT_TRUE(files_in(bob).empty());
}

TEST_F(TransferTest, TheDeletionQuestionTakesNineYesCharacters) {
  users(bob);
  const std::vector<std::pair<std::string, bool>> answers = {
      {"Y", true},    {"y", true},      {"T", true}, {"t", true}, {"U", true},
      {"u", true},    {"6", true},      {"7", true}, {"8", true}, {"N", false},
      {"Esc", false}, {"Enter", false}, {"&", false}};
  for (size_t i = 0; i < answers.size(); ++i)
    PostOffice::write_file(alice + "/F" + std::to_string(i), "file " + std::to_string(i));
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  // One session handles the answers in turn, each with its own file F0 to F12, because a yes
  // removes the file.
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(at_menu(t));
    to_file_prompt(t);
    t.send("F" + std::to_string(i));
    t.key("Enter");
    ASSERT_TRUE(shows(t, "File transfer complete.  Delete the original? (Y/N) ", -1, 10000));
    const std::string& a = answers[i].first;
    if (a == "Esc" || a == "Enter")
      t.key(a);
    else
      t.send(a);
    ASSERT_TRUE(at_menu(t));
    // The original must be gone after a yes and still there after anything else, including & and
    // the two keys.
    EXPECT_EQ(PostOffice::exists(alice + "/F" + std::to_string(i)), !answers[i].second)
        << "answer " << a;
  }
  // Thirteen transfers must leave thirteen files, so no delivery overwrote an earlier one.
  EXPECT_EQ(files_in(bob).size(), answers.size());
}

TEST_F(TransferTest, AnAbortLeavesTheStagingCopyAndTheSource) {
  const std::string missing = po.path("gone");
  // The command would write a marker, which makes it visible if it ran without a delivery.
  users(missing, "echo called >> marker");
  PostOffice::write_file(alice + "/DATA.BIN", all_bytes());
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  to_file_prompt(t);
  t.send("DATA.BIN");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Trying to mail file " + missing + "\\", -1, 10000));
  ::usleep(1500 * 1000);
  t.settle();
  // Read after a pause, so retries have had time to add a second notice; in that case this returns
  // "" and the checks below fail.
  std::string notice = retry_notice(t);
  EXPECT_EQ(notice.rfind("Trying to mail file " + missing + "\\", 0), 0u) << t.screen();
  EXPECT_TRUE(
      ends_with(notice, ".NEW. Press Esc to abort... The folder " + missing + " does not exist."))
      << t.screen();
  t.key("Esc");
  ASSERT_TRUE(shows(t, "File transfer aborted, press any key to continue..."));
  std::vector<std::string> names = files_in(alice);
  ASSERT_EQ(names.size(), 2u);
  // The names are sorted and the staging name is not known beforehand, so it can come before or
  // after DATA.BIN.
  const std::string staging = names[0] == "DATA.BIN" ? names[1] : names[0];
  EXPECT_TRUE(PostOffice::exists(alice + "/DATA.BIN"));
  EXPECT_TRUE(ends_with(staging, ".TMP")) << staging;
  EXPECT_EQ(PostOffice::read_file(alice + "/" + staging), all_bytes());
  // The program must not create the missing folder to get rid of the message.
  EXPECT_FALSE(PostOffice::exists(missing));
  EXPECT_FALSE(PostOffice::exists(po.path("marker")));
  t.send(" ");
  EXPECT_TRUE(at_menu(t));
}

TEST_F(TransferTest, AnUnknownRecipientEndsBeforeTheFilePrompt) {
  users(bob);
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  t.send("T");
  ASSERT_TRUE(shows(t, "Enter the user's mail name ...", 24));
  // The two leading blanks must survive the help screen, so the prompt comes back with its own
  // blank, these two and BO.
  t.send("  bo");
  t.key("F1");
  ASSERT_TRUE(shows(t, "type the user's mail name", 12));
  t.send(" ");
  ASSERT_TRUE(shows(t, "Enter the user's mail name ...   BO", 24));
  t.key("Enter");
  // The blanks around the name are dropped for the lookup, and BO is not taken for the beginning
  // of BOB.
  const std::string msg = std::string(15, ' ') + "Unknown user name BO, press any key to return...";
  ASSERT_TRUE(shows(t, msg, 24));
  EXPECT_EQ(rtrim(t.row(24)), msg);
  t.send(" ");
  ASSERT_TRUE(at_menu(t));
  EXPECT_FALSE(shows(t, "Type the filename to send ..", -1, 300));
}

TEST_F(TransferTest, ASenderWithoutAMailDirectoryIsTold) {
  // ALICE has a record, but an empty directory is treated as no entry. BOB is valid, so the
  // message can only concern the sender.
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  t.send("T");
  ASSERT_TRUE(shows(t, "Enter the user's mail name ...", 24));
  t.send("BOB");
  t.key("Enter");
  ASSERT_TRUE(
      shows(t, "ERROR: User ALICE has no mail database entry.  Press any key to return ... ", 24));
  t.send(" ");
  ASSERT_TRUE(at_menu(t));
}

}  // namespace
}  // namespace tavimo::test
