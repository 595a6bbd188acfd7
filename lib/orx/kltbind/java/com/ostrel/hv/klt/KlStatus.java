package com.ostrel.hv.klt;

/** Completion and reason codes of the last native call; the last-error natives add the
    secondary reason and the error text. */
public class KlStatus {
    public int completionCode_; // member:completionCode_
    public int reasonCode_; // member:reasonCode_
    public int reasonCode2_; // member:reasonCode2_
    public String statusText_; // member:statusText_

    public KlStatus() {}

    @Override public String toString() { return "{" + completionCode_ + ", " + reasonCode_ + "}"; } // member:completionCode_ member:reasonCode_
}
