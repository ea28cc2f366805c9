#pragma once

// What the benchmarks of the real windows share.

#include <cstdio>
#include <cstdlib>

#include <QCheckBox>
#include <QString>

#include "app/standing_forms.h"
#include "selection/TfrmCondition.h"

namespace gravlin::bench {

/// Sets the condition dialog's check box @p name to @p on as a click does;
/// a box the dialog does not have ends the benchmark.
inline void setCheck(const char *name, bool on)
{
    auto *box = frmCondition->findChild<QCheckBox *>(QString::fromLatin1(name));
    if (!box) {
        std::fprintf(stderr, "no check box %s\n", name);
        std::exit(2);
    }
    if (box->isChecked() != on)
        box->click();
}

} // namespace gravlin::bench
