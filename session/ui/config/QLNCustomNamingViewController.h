#pragma once
// The naming editor: palettes of naming tokens above a result field in which the operator
// builds a name pattern (tokens and text). Session naming offers the session tokens in three
// palettes, export naming the export tokens in four. Main thread only.
#include <QVariantList>
#include <QWidget>
#include <array>
#include <memory>

#include "platform/appkit/QLNTokenField.h"

class QLNTokenController;

class QLNCustomNamingViewController_Protocol
{
public:
    virtual ~QLNCustomNamingViewController_Protocol() = default;
    virtual void resultTokenFieldDidValidated() = 0;
};

class QLNCustomNamingViewController : public QWidget
{
    Q_OBJECT
public:
    explicit QLNCustomNamingViewController(QWidget* parent = nullptr);
    ~QLNCustomNamingViewController() override;

    // Set before the view loads.
    void setIsForVantrelSessionNaming(bool session) { m_forSession = session; }
    bool isForVantrelSessionNaming() const { return m_forSession; }
    // Fills the palettes (once).
    void viewDidLoad();

    QVariantList selectedTokens() const;
    void setSelectedTokens(const QVariantList& tokens);
    void setDelegate(QLNCustomNamingViewController_Protocol* delegate) { m_delegate = delegate; }
    QLNCustomNamingViewController_Protocol* delegate() const { return m_delegate; }

    QLNTokenField* resultTokenField() const { return m_result; }
    QLNTokenField* tokensField(int index) const { return m_palettes.at(size_t(index)); }
    const QLNTokenFieldDelegate& tokenController() const;

private:
    std::unique_ptr<QLNTokenFieldDelegate> m_cellDelegate;
    std::array<QLNTokenField*, 4> m_palettes{};
    QLNTokenField* m_result = nullptr;
    QLNCustomNamingViewController_Protocol* m_delegate = nullptr;
    bool m_forSession = false;
    bool m_loaded = false;
};
