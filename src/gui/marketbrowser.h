#pragma once

#include "app/appcore.h"

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

// The seller's own browser window for the marketplaces: log in, pass a verification, and the
// session's cookies serve Tovrel's requests. It keeps a profile of its own in the working folder
// ("browser", readable by its owner only), so the login outlasts the program; every cookie of the
// marketplaces' domains it holds (stored ones at its start, new ones as they come) is handed to
// `cookiesChanged`.
class TFMarketBrowser : public QWidget {
    Q_OBJECT
  public:
    TFMarketBrowser(const QString& profileFolder,
                    std::function<void(const QList<TSellerCookie>&)> cookiesChanged,
                    QWidget* parent = nullptr);
    ~TFMarketBrowser() override;

    // Shows the window on `address`; `canContinue` shows 继续 (a run stopped at a gate goes on from
    // its link when it is pressed).
    void Open(const QUrl& address, bool canContinue);

    QWebEngineProfile* Profile() const { return m_profile; }
    QWebEngineView* View = nullptr;
    QLabel* LabelAddress = nullptr;
    QPushButton* BtnContinue = nullptr;
    QPushButton* BtnClose = nullptr;

    // A cookie as the seller's session keeps it.
    static TSellerCookie SellerCookie(const QNetworkCookie& cookie);

  signals:
    // The seller pressed 继续: the window is closed and the stopped run may start again.
    void continueRequested();

  private:
    void cookieAdded(const QNetworkCookie& cookie);
    void cookieRemoved(const QNetworkCookie& cookie);
    QWebEngineProfile* m_profile = nullptr;
    std::function<void(const QList<TSellerCookie>&)> m_cookiesChanged;
    // The marketplaces' cookies by domain, path and name.
    QHash<QString, TSellerCookie> m_cookies;
};
