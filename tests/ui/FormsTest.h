// The main window and the About box, created as the program creates them
// and shown like the program shows its main window.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormDriver.h"
#include "Unit1.h"
#include "Unit2.h"

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TForm1 *form = nullptr;
};

// A path written with the system's own separator, as the shell and the
// file dialogs give paths.
std::string NativePath(const std::string &path);

// The list's items as the form holds them.
std::vector<std::string> Listed(TForm1 *form);
