// The JMS interceptor's prerequisite check, run with the Java runtime that is to receive it:
// the runtime must be Java 8 or later, and ts.home must name the access-management runtime.
// Exit 0 when both hold; 1 the Java version is too old; 2 ts.home is not the runtime.
package kiro.jms.config;

import java.io.File;

public final class PrereqCheck {
    static final int MINIMUM_FEATURE = 8;

    private PrereqCheck() {}

    // The feature number of a java.specification.version text: "1.8" is 8, "17" is 17.
    static int feature(String version) {
        if (version == null) return 0;
        String[] parts = version.split("\\.");
        try {
            int first = Integer.parseInt(parts[0]);
            return first == 1 && parts.length > 1 ? Integer.parseInt(parts[1]) : first;
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    public static void main(String[] args) {
        String version = System.getProperty("java.specification.version");
        if (feature(version) < MINIMUM_FEATURE) {
            System.out.println("The Java runtime " + version + " is older than " + MINIMUM_FEATURE + ".");
            System.exit(1);
        }
        String home = System.getProperty("ts.home");
        if (home == null || !new File(home, "etc/ts.conf").isFile()) {
            System.out.println("ts.home (" + home + ") does not name the access-management runtime.");
            System.exit(2);
        }
        System.out.println("The Java runtime " + version + " meets the prerequisites.");
    }
}
