#include "selection/TfrmCondition.h"

TfrmCondition::TfrmCondition(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCondition"));
    setWindowTitle(QStringLiteral("検索条件の指定"));
}
