package com.ostrel.hv.klt;

/** Completion and reason codes of the last native call; the last-error natives add the
    secondary reason (the queue manager's reason, where there is one) and the error text. */
public class KlStatus {
    public int completionCode_; // member:completionCode_
    public int reasonCode_; // member:reasonCode_
    public int reasonCode2_; // member:reasonCode2_
    public String statusText_; // member:statusText_

    public KlStatus() {}

    /** "{2, 49}", and "{2, 49, queue manager reason 2085}" when the status holds one. */
    @Override public String toString() { return "{" + completionCode_ + ", " + reasonCode_ + (reasonCode2_ != 0 ? ", queue manager reason " + reasonCode2_ : "") + "}"; } // member:completionCode_ member:reasonCode_ member:reasonCode2_
}
