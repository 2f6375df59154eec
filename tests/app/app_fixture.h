// A main dialog opened in a scratch directory with both images present, its
// message boxes recorded instead of shown.
#pragma once
#include <QApplication>
#include <QPushButton>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kzbwriter_dlg.h"
#include "msgbox.h"
#include "qt_test_app.h"

class MainDialogTest : public ::testing::Test {
public:
    void SetUp() override {
        TestApp();
        cwd_.AddImages();
        previous_ = SetMessageBoxHandler([this](std::string_view text, std::string_view caption) {
            messages_.emplace_back(std::string(text), std::string(caption));
        });
    }
    void TearDown() override {
        dlg_.reset();
        Dialog::SetMainDialog(nullptr);
        SetMessageBoxHandler(std::move(previous_));
    }

    void WriteIni(std::string_view text) const { WriteFile(cwd_ / "KZBWriter.ini", text); }
    std::string Ini() const { return ReadFile(cwd_ / "KZBWriter.ini").value_or("(none)"); }

    CKZBWriterDlg& Open() {
        dlg_ = std::make_unique<CKZBWriterDlg>();
        Dialog::SetMainDialog(dlg_.get());
        EXPECT_TRUE(dlg_->Create());
        return *dlg_;
    }
    QWidget* Item(int id) const { return dlg_->Item(id); }
    QString TextOf(int id) const {
        auto* button = qobject_cast<QAbstractButton*>(Item(id));
        return button ? button->text() : QString();
    }
    // Puts the window in front with the keyboard focus, as a user's click would.
    void Activate() const {
        QWidget* window = dlg_->Window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    // Rectangle of a control in client pixels.
    Rect ClientRectOf(int id) const {
        Rect r = dlg_->ItemWindowRect(id);
        dlg_->ScreenToClient(r);
        return r;
    }

    ScratchCwd cwd_;
    std::unique_ptr<CKZBWriterDlg> dlg_;
    std::vector<std::pair<std::string, std::string>> messages_;
    MessageBoxHandler previous_;
};
