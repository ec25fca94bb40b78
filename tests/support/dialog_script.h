// The scripted backend: tests play the user's part of a dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct DLG_SCRIPT_BOX {
    bool owned;  // shown with the dialog as owner
    std::string text, caption;
    unsigned flags;
};

struct DLG_SCRIPT_NOTICE {
    std::string text, caption;
    bool ended;  // taken away again
};

// What the dialogs of a script showed.
struct DLG_SCRIPT_LOG {
    std::vector<int> dialogs;          // template ids, in order shown
    std::vector<std::string> titles;   // title after the dialog initialised
    std::vector<std::string> prompts;  // text of every static control after initialisation
    std::vector<DLG_SCRIPT_BOX> boxes;
    std::vector<std::string> opened;             // files handed to the desktop's opener
    std::vector<std::vector<std::string>> rows;  // list rows of the last dialog (description, path)
    std::vector<std::string> headers;            // list column headers of the last dialog
    std::vector<DLG_SCRIPT_NOTICE> notices;      // in order shown
};

// Installs the scripted backend with an empty script and log.
void DlgScript_Begin();
// Restores the default backend.
void DlgScript_End();
// Steps, played in order once the dialog initialised.
void DlgScript_Type(int id, const std::string &text);  // cut at the control's limit
void DlgScript_Command(int id);                        // a button
void DlgScript_Notify(int id, int code);               // a list event on the marked row
void DlgScript_Mark(int id, int row);                  // moves the selection mark, no event
void DlgScript_PickFile(const std::string &path);      // answer of the next file dialog ("" = none)
void DlgScript_NoOpener();                             // the desktop has no opener
void DlgScript_Unavailable();                          // the next dialog cannot be shown
// Called as each notice is shown and as it is taken away, to see what
// happened while it was up.
void DlgScript_OnNotice(std::function<void()> observer);
const DLG_SCRIPT_LOG &DlgScript_Log();
