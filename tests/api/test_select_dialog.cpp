// The selection dialog and the Check/Init exports, driven by the scripted
// backend over a driver table that the tests fill themselves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/driver_select.h"
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/messages.h"
#include "reviv.h"
#include "support/dialog_script.h"
#include "support/seams.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// What a test chooses of a driver record; FillTable leaves the record's other fields zero.
struct Row {
    const char *description;
    const char *path;
    // 1 stands for a probed driver, 0 for a record never filled, which the dialog warns about when
    // it is taken.
    int installed;
};

// A system directory of the test's own, empty unless a test puts files there.
class SelectDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/reviv-select-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        PLT_SetSystemDirectory(dir_.c_str());
        PLT_SetModuleRegistryDir(dir_.c_str());  // and no registered modules
        DlgScript_Begin();
    }
    // The directories, the script and the loaded driver are state of the whole process, so each is
    // put back here before the next test starts.
    void TearDown() override {
        DlgScript_End();
        PLT_SetSystemDirectory(nullptr);
        PLT_SetModuleRegistryDir(nullptr);
        HSM_UnloadDriver();
        std::filesystem::remove_all(dir_);
    }
    // Replaces the whole table. Clearing it first keeps a longer earlier table from showing
    // through, and the count grows with each record, so it ends equal to the number of rows given.
    static void FillTable(std::initializer_list<Row> rows) {
        std::memset(g_driverTable, 0, sizeof g_driverTable);
        g_driverCount = 0;
        for (const Row &r : rows) {
            HSM_DRIVER_INFO &info = g_driverTable[g_driverCount++];
            std::strcpy(info.description, r.description);
            std::strcpy(info.path, r.path);
            info.installed = r.installed;
        }
    }
    // Runs the dialog procedure directly, without Check or Init around it, so the list shows just
    // what FillTable put in the table. The result is the id the dialog ended with.
    static intptr_t RunDialog() { return Dlg_DialogBox(DLG_SELECT_DRIVER, HSM_SelectDlgProc, 0); }

    // Stays empty when mkdtemp fails; TearDown still runs then and finds nothing to remove.
    std::string dir_;
};

// The information box comes up while the dialog stays open and is owned by it; the warning box
// comes when the dialog finishes and has no owner.
const unsigned kInfoFlags = DLG_MB_SYSTEMMODAL | DLG_MB_ICONINFORMATION;
const unsigned kWarningFlags = DLG_MB_SYSTEMMODAL | DLG_MB_ICONWARNING;

TEST_F(SelectDialog, ListsTheTableInOrderWithDescriptionAndPath) {
    FillTable({{"First:1.0", "/lib/first.so", 1}, {"Second:2.0", "/lib/second.so", 1}});
    // The steps are queued before the dialog runs, and the last one must end it.
    DlgScript_Command(DLG_IDCANCEL);
    EXPECT_EQ(RunDialog(), DLG_IDCANCEL);
    const auto &log = DlgScript_Log();
    EXPECT_EQ(log.dialogs, std::vector<int>{DLG_SELECT_DRIVER});
    EXPECT_EQ(log.rows, (Rows{{"First:1.0", "/lib/first.so"}, {"Second:2.0", "/lib/second.so"}}));
    EXPECT_EQ(log.headers, (std::vector<std::string>{"Secure token", "Path"}));
    EXPECT_TRUE(log.boxes.empty());
}

TEST_F(SelectDialog, KoreanLocaleGivesKoreanTexts) {
    // LC_ALL outranks LANG and the other LC_ variables, so the settings of the machine running the
    // test do not matter.
    setenv("LC_ALL", "ko_KR.UTF-8", 1);
    FillTable({{"First:1.0", "/lib/first.so", 1}});
    DlgScript_Command(DLG_IDCANCEL);
    RunDialog();
    const auto &log = DlgScript_Log();
    ASSERT_EQ(log.titles.size(), 1u);
    EXPECT_EQ(log.titles[0], "보안토큰 구동 프로그램 설치 정보");
    EXPECT_EQ(log.headers, (std::vector<std::string>{"보안토큰", "경로"}));
    // Left set, it would give later tests in this process Korean texts, while the listing test
    // expects "Secure token".
    unsetenv("LC_ALL");
}

// A row taken by any of the list's events sets the flag from the first three
// bytes of its description, and the flag outlives a cancelled dialog.
TEST_F(SelectDialog, TakingARowSetsTheBiometricFlagCaseSensitively) {
    struct Case {
        const char *description;
        int event;
        // The flag expected after the row is taken; its opposite is the value set before.
        int flag;
    };
    // "BIOS:1" sets the flag because nothing after the third byte counts. "BI" is too short, "
    // BIO:1" starts with a space, and "BIo:1" differs only in the case of its third byte.
    const Case cases[] = {
        {"BIO Finger:1.0", DLG_NM_CLICK, 1}, {"BIOS:1", DLG_LVN_ITEMCHANGED, 1},
        {"bio Finger:1.0", DLG_NM_CLICK, 0}, {"Bio Finger:1.0", DLG_NM_CLICK, 0},
        {"BIo:1", DLG_NM_CLICK, 0},          {"BI", DLG_NM_CLICK, 0},
        {" BIO:1", DLG_LVN_ITEMCHANGED, 0},  {"eToken PRO 32K:4.55.32.0", DLG_NM_CLICK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        FillTable({{"Other:1", "/lib/other.so", 1}, {c.description, "/lib/taken.so", 1}});
        // Starting from the opposite value shows that the dialog wrote the flag, for 0 as well as
        // for 1.
        g_bioSelected = !c.flag;
        DlgScript_Begin();
        // Rows count from 0, so this marks the second one; a dialog that took the first row
        // regardless would give /lib/other.so below.
        DlgScript_Mark(DLG_SELECT_LIST, 1);
        DlgScript_Notify(DLG_SELECT_LIST, c.event);
        DlgScript_Command(DLG_IDCANCEL);
        EXPECT_EQ(RunDialog(), DLG_IDCANCEL);
        EXPECT_EQ(PXAPI_HSM_IsSelectedBioHSM(), c.flag);
        EXPECT_STREQ(g_selectedPath, "/lib/taken.so");
    }
    EXPECT_EQ(PXAPI_HSM_InitBioHSM(), 0);
    EXPECT_EQ(PXAPI_HSM_IsSelectedBioHSM(), 0);
}

TEST_F(SelectDialog, EventsWithoutAMarkedRowAreIgnored) {
    FillTable({{"BIO Finger:1.0", "/lib/bio.so", 1}});
    // -1 leaves no row marked although the list has one.
    DlgScript_Mark(DLG_SELECT_LIST, -1);
    DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_CLICK);
    DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_DBLCLK);
    DlgScript_Command(DLG_IDOK);  // nothing taken: the information box, and the dialog stays
    DlgScript_Command(DLG_IDCANCEL);
    EXPECT_EQ(RunDialog(), DLG_IDCANCEL);
    EXPECT_EQ(g_bioSelected, 0);
    EXPECT_STREQ(g_selectedPath, "");
    // The single box belongs to the OK. The double-click before it neither warned nor ended the
    // dialog, or the OK would not have been played.
    ASSERT_EQ(DlgScript_Log().boxes.size(), 1u);
    EXPECT_EQ(DlgScript_Log().boxes[0].caption, MEDIA_MSG(2010));
}

// How each way of finishing ends, on a probed row and on a record never filled.
TEST_F(SelectDialog, FinishingEndsWithOkAndWarnsForAnUnfilledRecord) {
    struct Case {
        const char *name;
        bool doubleClick;
        int installed;
        size_t warnings;
    };
    const Case cases[] = {
        {"OK on a probed row", false, 1, 0},
        {"double-click on a probed row", true, 1, 0},
        {"OK on an unfilled record", false, 0, 1},
        {"double-click on an unfilled record", true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FillTable({{"Other:1", "/lib/other.so", 1}, {"Taken:1", "/lib/taken.so", c.installed}});
        // Begins afresh for each case: the Cancel left unplayed by the case before and the boxes
        // it logged would otherwise spoil the count of warnings.
        DlgScript_Begin();
        DlgScript_Mark(DLG_SELECT_LIST, 1);
        if (c.doubleClick)
            DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_DBLCLK);
        else
            DlgScript_Command(DLG_IDOK);
        DlgScript_Command(DLG_IDCANCEL);  // never reached: the dialog has ended
        // An unfilled record is warned about but not refused: the dialog still ends with OK and
        // its path is the selected one.
        EXPECT_EQ(RunDialog(), DLG_IDOK);
        EXPECT_STREQ(g_selectedPath, "/lib/taken.so");
        const auto &boxes = DlgScript_Log().boxes;
        ASSERT_EQ(boxes.size(), c.warnings);
        if (c.warnings) {
            EXPECT_FALSE(boxes[0].owned);
            EXPECT_EQ(boxes[0].text, MEDIA_MSG(2007));
            EXPECT_EQ(boxes[0].caption, MEDIA_MSG(2008));
            EXPECT_EQ(boxes[0].flags, kWarningFlags);
        }
    }
}

TEST_F(SelectDialog, EmptyListOkShowsTheInformationBoxAndStays) {
    DlgScript_Command(DLG_IDOK);
    DlgScript_Command(DLG_IDOK);
    DlgScript_Command(DLG_IDCANCEL);
    char path[256] = "untouched";
    // A cancelled Check prints no "SelectHSM : " line and leaves the caller's buffer as it was.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PXAPI_HSM_Check(path, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(path, "untouched");
    const auto &log = DlgScript_Log();
    EXPECT_TRUE(log.rows.empty());
    ASSERT_EQ(log.boxes.size(), 2u);  // the second OK reached a dialog still open
    for (const auto &box : log.boxes) {
        EXPECT_TRUE(box.owned);
        EXPECT_EQ(box.text, MEDIA_MSG(2007));
        EXPECT_EQ(box.caption, MEDIA_MSG(2010));
        EXPECT_EQ(box.flags, kInfoFlags);
    }
}

TEST_F(SelectDialog, CancelOrNoDialogFailsCheckAndInit) {
    // Four runs: Check and Init, each with a cancelled dialog and with one that cannot be shown.
    // The caller gets -1 in all of them.
    for (bool unavailable : {false, true}) {
        SCOPED_TRACE(unavailable ? "dialog cannot be shown" : "cancelled");
        for (bool init : {false, true}) {
            DlgScript_Begin();
            if (unavailable)
                DlgScript_Unavailable();
            else
                DlgScript_Command(DLG_IDCANCEL);
            char path[256] = {};
            testing::internal::CaptureStdout();
            EXPECT_EQ(init ? PXAPI_HSM_Init() : PXAPI_HSM_Check(path, nullptr), -1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            // Init gave up before any module was loaded.
            EXPECT_EQ(g_hModule, nullptr);
        }
    }
}

TEST_F(SelectDialog, DoubleClickOnEmptyListWarnsAndChecksAnEmptyPath) {
    DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_DBLCLK);
    char path[256];
    // The buffer starts without a terminator, so reading it as "" proves that Check wrote one.
    std::memset(path, 'x', sizeof path);
    testing::internal::CaptureStdout();
    // Check succeeds because the dialog ended with OK; it reports the choice without loading it.
    // Init, in the next test, fails on the same empty path.
    EXPECT_EQ(PXAPI_HSM_Check(path, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SelectHSM : \n");
    EXPECT_STREQ(path, "");
    const auto &boxes = DlgScript_Log().boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].owned);
    EXPECT_EQ(boxes[0].text, MEDIA_MSG(2007));
    EXPECT_EQ(boxes[0].caption, MEDIA_MSG(2008));
    EXPECT_EQ(boxes[0].flags, kWarningFlags);
}

TEST_F(SelectDialog, DoubleClickOnEmptyListThenInitFailsInLoadHsm) {
    DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_DBLCLK);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Init(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The choice itself went through and was printed; the failure comes afterwards, from loading
    // an empty path. The trace gives the error code in hex and in decimal: 0x7d02 is 32002.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SelectHSM : \n");
    EXPECT_NE(err.find("Path : \nLoad Library fail\nPXCK_HSM_LoadDLL fail(7d02:32002)\nLoad Library error: no path\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_hModule, nullptr);
}

TEST_F(SelectDialog, CheckRefusesANullPathWithoutADialog) {
    // With a valid buffer this double-click would make Check return 0, so the -1 comes from the
    // null path, refused before the dialog opens.
    DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_DBLCLK);
    EXPECT_EQ(PXAPI_HSM_Check(nullptr, nullptr), -1);
    EXPECT_TRUE(DlgScript_Log().dialogs.empty());
}

TEST_F(SelectDialog, InstallOpensThePickedFileAndTheDialogStays) {
    struct Case {
        const char *name;
        const char *picked;
        bool noOpener;
        // The paths handed to the opener. The first case has spaces and parentheses, to show that
        // the name arrives whole.
        std::vector<std::string> opened;
        bool noOpenerBox;
    };
    const Case cases[] = {
        {"picked", "/home/u/token driver (1).deb", false, {"/home/u/token driver (1).deb"}, false},
        {"nothing picked", "", false, {}, false},
        {"no opener", "/home/u/driver.deb", true, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FillTable({{"Other:1", "/lib/other.so", 1}});
        DlgScript_Begin();
        DlgScript_PickFile(c.picked);
        if (c.noOpener) DlgScript_NoOpener();
        DlgScript_Command(DLG_SELECT_INSTALL);
        DlgScript_Command(DLG_IDOK);  // still open: OK takes the marked row
        EXPECT_EQ(RunDialog(), DLG_IDOK);
        const auto &log = DlgScript_Log();
        EXPECT_EQ(log.opened, c.opened);
        // Installing leaves the list as it was.
        EXPECT_EQ(log.rows, (Rows{{"Other:1", "/lib/other.so"}}));
        ASSERT_EQ(log.boxes.size(), c.noOpenerBox ? 1u : 0u);
        if (c.noOpenerBox) {
            EXPECT_TRUE(log.boxes[0].owned);
            EXPECT_EQ(log.boxes[0].text, MEDIA_MSG(2011));
        }
    }
}

TEST(InstallerFilter, NamesThisPlatformsPackagesInPairs) {
    for (const char *locale : {"C", "ko_KR.UTF-8"}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        // Fetched inside the loop, after the locale is set, so that each language's text is
        // checked.
        const char *filter = DLG_MSG(2012);
        std::vector<std::string> parts;
        // The filter is a run of strings closed by an empty one, so p steps over each terminator:
        // "A\0*.x\0\0" gives the parts "A" and "*.x".
        for (const char *p = filter; *p != '\0'; p += std::strlen(p) + 1) parts.emplace_back(p);
        // Each name is followed by its pattern, so an odd count would shift every later pair;
        // parts[1] is the first pattern.
        ASSERT_EQ(parts.size() % 2, 0u);
        ASSERT_GE(parts.size(), 2u);
        EXPECT_NE(parts[1].find("*.deb"), std::string::npos);
        EXPECT_NE(parts[1].find("*.rpm"), std::string::npos);
    }
    unsetenv("LC_ALL");
}

// The system directory decides which paths fit the 256-byte record: a path of
// 255 characters is tried, one of 256 is not.
TEST_F(SelectDialog, PathsThatWouldNotFitTheRecordAreNotTried) {
    // dir + "/" + "dkck201.so" (10) = 255; dir + "/" + "eTPKCS11.so" (11) = 256.
    const std::string dir = "/" + std::string(243, 'd');
    // 244 for the directory, 1 for the slash and 10 for the file make 255, which with the
    // terminator fills the record exactly. These two checks stop the test if the first entries of
    // the known drivers change length.
    ASSERT_EQ(dir.size() + 1 + std::strlen(g_knownDrivers[0].file), 255u);
    ASSERT_EQ(dir.size() + 1 + std::strlen(g_knownDrivers[1].file), 256u);
    PLT_SetSystemDirectory(dir.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(HSM_ProbeDrivers(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The "Path : " line shows that a load was tried. The directory does not exist, so the probe
    // still finds no driver.
    EXPECT_NE(err.find("Path : " + dir + "/dkck201.so\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("eTPKCS11"), std::string::npos) << err;

    // At 301 characters the directory alone is too long for the record, so no driver is tried and
    // nothing is traced.
    PLT_SetSystemDirectory(("/" + std::string(300, 'd')).c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(HSM_ProbeDrivers(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
