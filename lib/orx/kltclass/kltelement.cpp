// KlElement: a message element (name, value, type) as a value; it only traces.
#include <stdio.h>

#include "kltcframe.h"

using kltc::Frame;

KlElement::KlElement() : version_(1) {
    Frame f("KlElement::KlElement()");
    f.exitWith(KL_ERR_OK);
    f.constructed("KlElement", this);
}

// An element built without a type is given "string" here; the default constructor leaves type_ at
// KlString's own default.
KlElement::KlElement(const char* name, const char* value)
    : name_(name), type_("string"), value_(value), version_(1) {
    Frame f("KlElement::KlElement(char *,char *)");
    f.exitWith(KL_ERR_OK);
    f.in("name", name);
    f.in("value", value);
    f.constructed("KlElement", this);
}

KlElement::KlElement(const char* name, const char* value, const char* type)
    : name_(name), type_(type), value_(value), version_(1) {
    Frame f("KlElement::KlElement(char *,char *,char *)");
    f.exitWith(KL_ERR_OK);
    f.in("name", name);
    f.in("value", value);
    f.in("type", type);
    f.constructed("KlElement", this);
}

KlElement::~KlElement() {
    Frame f("KlElement:: !!Destructor !!");
    f.exitWith(KL_ERR_OK);
    f.destroyed("KlElement", this);
}

KlString KlElement::getName() { return name_; }
KlString KlElement::getValue() { return value_; }
KlString KlElement::getType() { return type_; }
int KlElement::getVersion() { return version_; }
// The number is not checked, and KlMessage::addElement() does not send it: the block built there
// carries KLELEM_VERSION_1.
void KlElement::setVersion(int version) { version_ = version; }

KlString KlElement::toString() {
    char buffer[512] = {};
    // Each text is cut to 64 bytes, so the result fits: three texts of 64, 73 fixed characters and
    // at most 11 for the number make 276 of the 512 bytes.
    snprintf(buffer, sizeof buffer, "\nclass KlElement\n%s %.64s %s %.64s %s %.64s %s %d\n",
             "\n  name_   :", name_.text(), "\n  value_  :", value_.text(),
             "\n  type_   :", type_.text(), "\n  version_:", version_);
    return KlString(buffer);
}

// The type is not copied: an assigned element is of type "string".
KlElement& KlElement::operator=(const KlElement& existing) {
    Frame f("KlElement:: operator = (KlElement& )");
    f.exitWith(KL_ERR_OK);
    f.in("(existingElement)name", existing.name_.text());
    f.in("(existingElement)", existing.value_.text());
    // Self-assignment has to leave before type_ is reset: an element of type "int" assigned to
    // itself stays "int", while another element that receives it becomes "string".
    if (&existing == this) return *this;
    name_ = existing.name_;
    value_ = existing.value_;
    type_ = "string";
    version_ = existing.version_;
    return *this;
}
