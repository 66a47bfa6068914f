// The whole-process benchmark's peer: a plain Qt window of Tessaly's size with a QListWidget
// of the catalog's applications, their icons and names, read from a catalog data folder.
// Usage: process_bench_peer DATA_DIR
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int kWidth = 830;
constexpr int kHeight = 560;

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: process_bench_peer DATA_DIR\n", stderr);
    return 2;
  }
  const QString data = QString::fromLocal8Bit(argv[1]);
  QFile file(data + "/catalog.json");
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "process_bench_peer: cannot read %s/catalog.json\n", argv[1]);
    return 2;
  }
  const QJsonArray apps = QJsonDocument::fromJson(file.readAll()).object().value("data").toArray();

  QWidget window;
  window.setWindowTitle("peer");
  window.setFixedSize(kWidth, kHeight);
  QLineEdit search(&window);
  search.setGeometry(205, 14, 355, 28);
  search.setPlaceholderText(QString::fromUtf8("请输入查询关键字"));
  // The benchmark looks for the first row's icon where Tessaly draws its own, at 204,114.
  QListWidget list(&window);
  list.setGeometry(199, 111, 621, 439);
  list.setIconSize(QSize(40, 40));
  for (const QJsonValue& value : apps) {
    const QJsonObject entry = value.toObject();
    new QListWidgetItem(QIcon(QPixmap(data + "/" + entry.value("icon").toString())), entry.value("name").toString(),
                        &list);
  }
  // Untouched, no caret blinks; the benchmark clicks into the line edit for a focused one.
  list.setFocus();
  window.show();
  return QApplication::exec();
}
