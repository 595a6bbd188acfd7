// kltclass: C++ classes over the klt C interface.
//
// A KlSessionFactory creates KlSession objects; a session creates and deletes every other
// object (messages, policies, senders, receivers, publishers, subscribers, distribution lists).
// Each method is one call of the C interface: a failed call throws KlErrorException, a call
// that warns throws KlWarningException when the object's warnings are enabled (1). Objects
// are not copyable and are deleted only through the session (or factory) that made them.
// Threads may share an object wherever they may share its core object (a factory: while its
// settings stay as they are); a value (KlString, KlBytes, KlElement, KlStatus) is changed by
// one thread at a time. A KlPolicy&, KlMessage&, KlReceiver& or KlSender& argument passes that
// object's handle, and 0 (the session's default object, or none) when the reference is null.
// Texts are KlString values, byte strings KlBytes values. Only the exceptions have virtual
// functions: they derive from std::exception too, so that a handler for std::exception catches
// them.
#ifndef KLTCLASS_H
#define KLTCLASS_H

#include <exception>

#include "klt.h"

#if defined(__GNUC__)
#define KLTCLASS_API __attribute__((visibility("default")))
#else
#define KLTCLASS_API
#endif

// ---- text value -------------------------------------------------------------------------
// Owns a NUL-terminated buffer of at least 17 bytes; copies never share it. Copying from the
// string's own buffer (s = s.text() + 1, s.cat(s)) is safe.
class KLTCLASS_API KlString {
  public:
    KlString();
    KlString(const KlString& other);
    KlString(const char* text); // NULL: the empty text
    ~KlString();

    KlString& cpy(const KlString& other);
    KlString& cpy(const char* text);
    KlString& cat(const KlString& other);
    KlString& cat(const char* text); // NULL appends nothing
    KlString& pad(long length, unsigned char fill);
    KlString& split(KlString& rest, unsigned char separator);
    KlString& truncate(long length); // a negative length changes nothing
    KlString& strip();
    long contains(unsigned char c) const;
    long length() const;
    char* text() const;
    long cmp(const KlString& other) const;
    long cmp(const char* text) const; // NULL compares as the empty text
    long operator==(const KlString& other) const;
    long operator!=(const KlString& other) const;
    KlString& operator=(const KlString& other);
    KlString& operator=(const char* text);

  private:
    char* text_;
    void take(char* buffer);
};

// ---- byte-string value --------------------------------------------------------------------
// Owns length() bytes followed by one 0 byte.
class KLTCLASS_API KlBytes {
  public:
    KlBytes();
    KlBytes(const unsigned char* data, long length);
    KlBytes(char* text);
    KlBytes(const char* text);
    KlBytes(unsigned char byte);
    KlBytes(long value); // the low 32 bits, 4 bytes, least significant first
    KlBytes(const KlString& text);
    KlBytes(const KlBytes& other);
    ~KlBytes();

    KlBytes& cpy();
    KlBytes& cpy(const unsigned char* data, long length);
    KlBytes& cpy(const char* text);
    KlBytes& cpy(unsigned char byte);
    KlBytes& cpy(long value);
    KlBytes& cpy(const KlBytes& other);
    KlBytes& pad(long length, unsigned char fill);
    long cmp(const KlBytes& other) const;
    long cmp(const char* text) const;
    long cmp(const char* data, long length) const;
    KlBytes& operator=(const KlBytes& other);
    long operator==(const KlBytes& other) const;
    long operator!=(const KlBytes& other) const;
    long length() const;
    const unsigned char* dataPtr() const;

  private:
    long length_;
    unsigned char* data_;
};

class KlObject;
class KlSession;
class KlSessionFactory;
class KlMessage;
class KlPolicy;
class KlSender;
class KlReceiver;
class KlPublisher;
class KlSubscriber;
class KlDistributionList;

// ---- status and exceptions ----------------------------------------------------------------
class KLTCLASS_API KlIStatus {
  public:
    KlIStatus();
    KlIStatus(const char* className, const char* methodName, const char* statusText,
              int completionCode, int reasonCode, int reasonCode2);
    ~KlIStatus();

  protected:
    KlString statusText_;
    int reasonCode_;
    int reasonCode2_;
    int completionCode_;
    KlString methodName_;
    KlString className_;
};

class KLTCLASS_API KlStatus : public KlIStatus {
  public:
    KlStatus();
    KlStatus(const char* className, const char* methodName, const char* statusText,
             int completionCode, int reasonCode, int reasonCode2);
    KlStatus(const KlStatus& existingStatus);
    ~KlStatus();
    KlStatus& operator=(const KlStatus& other) = default;

    KlString getStatusText() const;
    int getCompletionCode() const;
    int getReasonCode() const;
    int getReasonCode2() const;
    KlString toString() const;
};

// A failed call (or, with warnings enabled, one that warned). reasonCode2 is the queue
// manager's reason behind it, 0 when there is none.
class KLTCLASS_API KlException : public KlIStatus, public std::exception {
  public:
    KlException(const char* className, const char* methodName, const char* text, int completionCode,
                int reasonCode, int reasonCode2, KlObject* source);
    KlException(const KlException& other) = default;
    ~KlException() override;

    KlString getClassName() const;
    KlString getMethodName() const;
    KlString getStatusText() const;
    KlObject* getSource() const;
    int getCompletionCode() const;
    int getReasonCode() const;
    KlString toString() const;
    // The call and its codes, and the queue manager's reason where there is one: "KlReceiver::
    // open: klRcvOpen failed (completion 2, reason 49, queue manager reason 2085)".
    const char* what() const noexcept override;

  protected:
    KlObject* source_;
    char what_[256];
    friend class KlSession;
};

class KLTCLASS_API KlErrorException : public KlException {
  public:
    KlErrorException(const char* className, const char* methodName, const char* text,
                     int completionCode, int reasonCode, int reasonCode2, KlObject* source);
    KlErrorException(const KlErrorException& other) = default;
    ~KlErrorException() override;
};

class KLTCLASS_API KlWarningException : public KlException {
  public:
    KlWarningException(const char* className, const char* methodName, const char* text,
                       int completionCode, int reasonCode, int reasonCode2, KlObject* source);
    KlWarningException(const KlWarningException& other) = default;
    ~KlWarningException() override;
};

// ---- object base --------------------------------------------------------------------------
class KLTCLASS_API KlObject {
  public:
    KlString getName();
    KlStatus getLastErrorStatus();
    void clearErrorCodes();
    void enableWarnings(long value);

    KlObject(const KlObject&) = delete;
    KlObject& operator=(const KlObject&) = delete;

  protected:
    KlObject();
    ~KlObject();

    // The constructor of an object a session makes: its traces, name_, className_ and
    // warnings_ 0; the session is only traced.
    void construct(const char* label, const char* className, const void* session,
                   const char* argName, const char* name);

    // After every wrapper's core call: a non-zero completion code records the label; completion
    // code 2 (or 1 with warnings enabled) throws with this object as source.
    void checkCall(const char* label, const char* className, const char* method, const char* text,
                   long cc, long rc);
    void checkCall(const char* label, const char* method, const char* text, long cc, long rc);
    // The last-error status of this object from the core, never throwing.
    KlStatus lastErrorFrame();
    // The clearErrorCodes call frame of this object's kind.
    void clearFrame();
    // Call frames of the common core-call shapes, on handle_ (a session: session_): (handle,
    // policy), (handle, &int) with the value returned and traced, (handle, int).
    typedef int (*PolicyFn)(KLLONG, KLLONG, KLLONG*, KLLONG*);
    typedef int (*GetIntFn)(KLLONG, KLLONG*, KLLONG*, KLLONG*);
    typedef int (*SetIntFn)(KLLONG, KLLONG, KLLONG*, KLLONG*);
    void policyCall(const char* label, KlPolicy* policy, PolicyFn fn, const char* method,
                    const char* text);
    int getIntCall(const char* label, const char* method, const char* text, const char* retName,
                   GetIntFn fn);
    void setIntCall(const char* label, const char* argName, int value, const char* method,
                    const char* text, SetIntFn fn);
    // (handle, buffLen, &length, buffer): a text of at most length characters, returned and
    // traced; (handle, length, text): a text passed with its length (0 for NULL).
    typedef int (*GetTextFn)(KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
    typedef int (*SetTextFn)(KLLONG, KLLONG, const char*, KLLONG*, KLLONG*);
    KlString getTextCall(const char* label, const char* method, const char* text,
                         const char* retName, GetTextFn fn, int length);
    void setTextCall(const char* label, const char* argName, const char* value, const char* method,
                     const char* text, SetTextFn fn);
    // The handle of an argument object, 0 for a null reference. Out of line, so that the
    // address of a reference is really tested, and taking the address as it stands: every
    // object class derives from KlObject alone, which lies at the object's address.
    static long handleOf(const void* object);
    long callTarget() const; // the handle the core calls take first

    KlString name_;
    long session_;
    KlString className_;
    KlString methodName_;
    long handle_;
    long warnings_;

    friend class KlSession;
    friend class KlDistributionList;
};

// ---- session factory and session ----------------------------------------------------------
class KLTCLASS_API KlSessionFactory : public KlObject {
  public:
    KlSessionFactory();
    KlSessionFactory(const char* factoryName);
    ~KlSessionFactory();

    KlSession* createSession(const char* sessionName);
    void deleteSession(KlSession** session);
    void setTraceLevel(int level); // 0 to 9
    int getTraceLevel();
    KlString getTraceLocation();
    void setTraceLocation(const char* location);
    KlString getLocalHost();
    void setLocalHost(const char* localHost);
    KlString getRepository();
    void setRepository(const char* repository);
    KlString getPolHandler();
    void setPolHandler(const char* polHandler);
    KlString getFactoryName();
    void open();
    void close();

  private:
    KlString factoryName_;
    KlString localHost_;
    KlString repository_;
    KlString polHandler_;
    KlString traceLocation_;
    int traceLevel_;
};

class KLTCLASS_API KlSession : public KlObject {
  public:
    void open();
    void open(KlPolicy& policy);
    void close();
    void close(KlPolicy& policy);
    void begin();
    void begin(KlPolicy& policy);
    void commit();
    void commit(KlPolicy& policy);
    void rollback();
    void rollback(KlPolicy& policy);
    void clearErrorCodes();
    KlStatus getLastErrorStatus();
    KlString getTraceLocation();
    int getTraceLevel();

    KlMessage* createMessage(const char* messageName);
    void deleteMessage(KlMessage** message);
    KlPolicy* createPolicy(const char* policyName);
    void deletePolicy(KlPolicy** policy);
    KlSender* createSender(const char* serviceName);
    void deleteSender(KlSender** sender);
    KlReceiver* createReceiver(const char* serviceName);
    void deleteReceiver(KlReceiver** receiver);
    KlPublisher* createPublisher(const char* publisherName);
    void deletePublisher(KlPublisher** publisher);
    KlSubscriber* createSubscriber(const char* subscriberName);
    void deleteSubscriber(KlSubscriber** subscriber);
    KlDistributionList* createDistributionList(const char* dListName);
    void deleteDistributionList(KlDistributionList** dList);

  protected:
    KlSession(KlSessionFactory& aSF, const char* name, int unused);
    ~KlSession();

  private:
    KlString traceLocation_;
    int traceLevel_;

    typedef KLLONG (*CreateFn)(KLHSES, const char*, KLLONG*, KLLONG*);
    typedef int (*DeleteFn)(KLHSES, KLLONG*, KLLONG*, KLLONG*);
    template <class T>
    T* createObject(const char* label, const char* argName, const char* name, CreateFn fn,
                    const char* method, const char* text, const char* allocText);
    template <class T>
    void deleteObject(const char* label, T** pp, DeleteFn fn, const char* method, const char* text);

    friend class KlSessionFactory;
};

// ---- policy -------------------------------------------------------------------------------
class KLTCLASS_API KlPolicy : public KlObject {
  public:
    void clearErrorCodes();
    int getWaitTime();
    void setWaitTime(int waitTime);
    KlStatus getLastErrorStatus();

  protected:
    KlPolicy(KlSession& session, const char* policyName);
    ~KlPolicy();
    friend class KlSession;
};

// ---- element value ------------------------------------------------------------------------
class KLTCLASS_API KlElement {
  public:
    KlElement();
    KlElement(const char* name, const char* value);
    KlElement(const char* name, const char* value, const char* type);
    KlElement(const KlElement& other) = default;
    ~KlElement();

    KlString getName();
    KlString getValue();
    KlString getType();
    int getVersion();
    void setVersion(int version);
    KlString toString();
    // Copies name, value and version; the type becomes "string". Assigning an element to
    // itself changes nothing.
    KlElement& operator=(const KlElement& existingElement);

  private:
    KlString name_;
    KlString type_;
    KlString value_;
    int version_;
};

// ---- message ------------------------------------------------------------------------------
class KLTCLASS_API KlMessage : public KlObject {
  public:
    void addElement(KlElement& element);
    void addElement(KlElement& element, int options);
    void addTopic(const char* topicName);
    void addFilter(const char* filterName);
    void deleteElement(int elementIndex);
    void deleteNamedElement(const char* elementName, int elementIndex);
    void deleteTopic(int topicIndex);
    void deleteFilter(int filterIndex);
    KlElement getElement(int elementIndex);
    int getElementCount();
    KlElement getNamedElement(const char* elementName, int elementIndex);
    int getNamedElementCount(const char* elementName);
    KlString getTopic(int topicIndex);
    int getTopicCount();
    KlString getFilter(int filterIndex);
    int getFilterCount();
    int getCCSID();
    void setCCSID(int codedCharSetId);
    int getElementCCSID();
    void setElementCCSID(int elementCCSID);
    int getEncoding();
    void setEncoding(int encoding);
    KlString getFormat();
    void setFormat(const char* format);
    int getType();
    void setType(int type);
    int getReportCode();
    void setReportCode(int reportCode);
    int getGroupStatus();
    void setGroupStatus(int groupStatus);
    KlBytes getCorrelationId();
    void setCorrelationId(KlBytes& bytes);
    KlBytes getMessageId();
    int getDataLength();
    int getDataOffset();
    void setDataOffset(int offset);
    KlBytes readBytes(int length);
    void writeBytes(KlBytes& bytes);
    void reset();
    void reset(int options);
    void clearErrorCodes();
    KlStatus getLastErrorStatus();

  protected:
    KlMessage(KlSession& session, const char* messageName);
    ~KlMessage();
    friend class KlSession;

  private:
    typedef int (*IndexedTextFn)(KLLONG, KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
    KlElement elementCall(const char* label, const char* name, bool named, int index);
    KlString indexedText(const char* label, const char* argName, const char* method,
                         const char* text, IndexedTextFn fn, int index);
};

// ---- senders, receivers, publishers, subscribers ------------------------------------------
class KLTCLASS_API KlSender : public KlObject {
  public:
    void open();
    void open(KlPolicy& policy);
    void close();
    void close(KlPolicy& policy);
    void send(KlMessage& sendMessage);
    void send(KlMessage& sendMessage, KlMessage& receivedMessage);
    void send(KlMessage& sendMessage, KlMessage& receivedMessage, KlPolicy& policy);
    void send(KlMessage& sendMessage, KlPolicy& policy);
    void send(KlMessage& sendMessage, KlReceiver& responseService);
    void send(KlMessage& sendMessage, KlReceiver& responseService, KlPolicy& policy);
    void sendFile(KlMessage& sendMessage, const char* filename);
    void sendFile(KlMessage& sendMessage, const char* filename, KlPolicy& policy);
    int getCCSID();
    int getEncoding();
    void clearErrorCodes();
    KlStatus getLastErrorStatus();

  protected:
    KlSender(KlSession& session, const char* senderName);
    KlSender(KLLONG sdrHandle, KLLONG sessionHandle, const char* senderName);
    ~KlSender();
    friend class KlSession;
    friend class KlDistributionList;

  private:
    void sendCall(const char* label, KlMessage& m, KlReceiver* r, KlMessage* req, KlPolicy* p);
    void sendFileCall(const char* label, KlMessage& m, const char* file, KlPolicy* p);
};

class KLTCLASS_API KlReceiver : public KlObject {
  public:
    void open();
    void open(KlPolicy& policy);
    void close();
    void close(KlPolicy& policy);
    void receive(KlMessage& receiveMessage);
    void receive(KlMessage& receiveMessage, KlMessage& selectionMessage);
    void receive(KlMessage& receiveMessage, KlMessage& selectionMessage, KlPolicy& policy);
    void receive(KlMessage& receiveMessage, KlPolicy& policy);
    void receive(KlMessage& receiveMessage, KlSender& responseService);
    void receive(KlMessage& receiveMessage, KlSender& responseService, KlMessage& selectionMessage);
    void receive(KlMessage& receiveMessage, KlSender& responseService, KlMessage& selectionMessage,
                 KlPolicy& policy);
    void receive(KlMessage& receiveMessage, KlSender& responseService, KlPolicy& policy);
    void browse(KlMessage& message, int options);
    void browse(KlMessage& message, int options, KlPolicy& policy);
    void browse(KlMessage& message, int options, KlSender& sender);
    void browse(KlMessage& message, int options, KlSender& sender, KlPolicy& policy);
    void browse(KlMessage& message, int options, KlSender& sender, KlMessage& selectionMessage,
                KlPolicy& policy);
    void browse(KlMessage& message, int options, KlMessage& selectionMessage, KlPolicy& policy);
    void browse(KlMessage& message, int options, KlSender& sender, KlMessage& selectionMessage);
    void browse(KlMessage& message, int options, KlMessage& selectionMessage);
    void receiveFile(KlMessage& receiveMessage, const char* filename);
    void receiveFile(KlMessage& receiveMessage, const char* filename, KlMessage& selectionMessage);
    void receiveFile(KlMessage& receiveMessage, const char* filename, KlPolicy& policy);
    void receiveFile(KlMessage& receiveMessage, const char* filename, KlMessage& selectionMessage,
                     KlPolicy& policy);
    void clearErrorCodes();
    int getDefinitionType();
    KlString getQueueName();
    void setQueueName(const char* qname);
    KlStatus getLastErrorStatus();

  protected:
    KlReceiver(KlSession& session, const char* receiverName);
    ~KlReceiver();
    friend class KlSession;

  private:
    void receiveCall(const char* label, KlMessage& m, KlSender* s, KlMessage* sel, KlPolicy* p);
    void browseCall(const char* label, KlMessage& m, int options, KlSender* s, KlMessage* sel,
                    KlPolicy* p, bool select, bool okExit = false);
    void fileCall(const char* label, KlMessage& m, const char* file, KlMessage* sel, KlPolicy* p);
};

class KLTCLASS_API KlPublisher : public KlObject {
  public:
    void open();
    void open(KlPolicy& policy);
    void close();
    void close(KlPolicy& policy);
    void publish(KlMessage& message);
    void publish(KlMessage& message, KlPolicy& policy);
    void publish(KlMessage& message, KlReceiver& receiver);
    void publish(KlMessage& message, KlReceiver& receiver, KlPolicy& policy);
    int getCCSID();
    int getEncoding();
    void clearErrorCodes();
    KlStatus getLastErrorStatus();

  protected:
    KlPublisher(KlSession& session, const char* publisherName);
    ~KlPublisher();
    friend class KlSession;

  private:
    void publishCall(const char* label, KlMessage& m, KlReceiver* r, KlPolicy* p);
};

class KLTCLASS_API KlSubscriber : public KlObject {
  public:
    void open();
    void open(KlPolicy& policy);
    void close();
    void close(KlPolicy& policy);
    void subscribe(KlMessage& message);
    void subscribe(KlMessage& message, KlPolicy& policy);
    void subscribe(KlMessage& message, KlReceiver& receiver);
    void subscribe(KlMessage& message, KlReceiver& receiver, KlPolicy& policy);
    void unsubscribe(KlMessage& message);
    void unsubscribe(KlMessage& message, KlPolicy& policy);
    void unsubscribe(KlMessage& message, KlReceiver& receiver);
    void unsubscribe(KlMessage& message, KlReceiver& receiver, KlPolicy& policy);
    void receive(KlMessage& message);
    void receive(KlMessage& message, KlMessage& selMessage);
    void receive(KlMessage& message, KlMessage& selMessage, KlPolicy& policy);
    void receive(KlMessage& message, KlPolicy& policy);
    void clearErrorCodes();
    int getCCSID();
    int getEncoding();
    int getDefinitionType();
    KlString getQueueName();
    void setQueueName(const char* qname);
    KlStatus getLastErrorStatus();

  protected:
    KlSubscriber(KlSession& session, const char* subscriberName);
    ~KlSubscriber();
    friend class KlSession;

  private:
    typedef int (*RegFn)(KLHSRV, KLHPOL, KLHSRV, KLHMSG, KLLONG*, KLLONG*);
    void regCall(const char* label, const char* method, const char* text, RegFn fn, KlMessage& m,
                 KlReceiver* r, KlPolicy* p);
    void receiveCall(const char* label, KlMessage& m, KlMessage* sel, KlPolicy* p);
};

// ---- distribution list --------------------------------------------------------------------
// Owns one KlSender per member (getSender lends them out); deleting the list deletes them.
class KLTCLASS_API KlDistributionList : public KlObject {
  public:
    void open();
    void open(KlPolicy& policy);
    void close();
    void close(KlPolicy& policy);
    void send(KlMessage& message);
    void send(KlMessage& message, KlPolicy& policy);
    void send(KlMessage& message, KlReceiver& receiver);
    void send(KlMessage& message, KlReceiver& receiver, KlPolicy& policy);
    void sendFile(KlMessage& message, const char* fileName);
    void sendFile(KlMessage& message, const char* fileName, KlPolicy& policy);
    void clearErrorCodes();
    int getSenderCount();
    KlSender* getSender(int index);
    KlStatus getLastErrorStatus();

  protected:
    KlDistributionList(KlSession& session, const char* dlistName);
    ~KlDistributionList();
    void populateList();
    friend class KlSession;

  private:
    KlSender** senders_;
    int senderCount_;
    void sendCall(const char* label, KlMessage& m, KlReceiver* r, KlPolicy* p);
    void sendFileCall(const char* label, KlMessage& m, const char* file, KlPolicy* p);
    void memberCheck(long cc, long rc, const char* text);
};

#endif
