// Records (-action config) or removes (-action unconfig) the JMS interceptor's configuration
// for one Java runtime, as <kiro_install_path>/jms/<jre-id>.properties. Nothing is written
// into the Java runtime itself. Exit 0 done; 1 bad command line; 2 the file cannot be written
// or removed.
//   JmsConfig -kiro_install_path <dir> -xr_install_path <dir> -action config|unconfig -jre <home>
package kiro.jms.config;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.HashMap;
import java.util.Map;
import java.util.Properties;

public final class JmsConfig {
    private JmsConfig() {}

    // The file name of a runtime: its home path with every character outside [A-Za-z0-9._-]
    // made '_', so that no path of a runtime leaves the jms folder.
    static String jreId(String home) {
        String trimmed = home.endsWith("/") && home.length() > 1 ? home.substring(0, home.length() - 1) : home;
        return trimmed.replaceAll("[^A-Za-z0-9._-]", "_");
    }

    static Map<String, String> options(String[] args) {
        Map<String, String> out = new HashMap<>();
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (!args[i].startsWith("-")) return null;
            out.put(args[i].substring(1), args[i + 1]);
        }
        return args.length % 2 == 0 ? out : null;
    }

    static void record(File file, Map<String, String> o) throws IOException {
        Properties p = new Properties();
        p.setProperty("jre", o.get("jre"));
        p.setProperty("xr_install_path", o.get("xr_install_path"));
        p.setProperty("java.version", System.getProperty("java.version"));
        // Written to a new file of its own beside the record, under a name no one can foresee,
        // never through a link, then moved into the record's place in one step.
        Path temp = Files.createTempFile(file.getParentFile().toPath(), "." + file.getName() + ".", ".tmp");
        try {
            try (OutputStream out = Files.newOutputStream(temp, StandardOpenOption.WRITE,
                    StandardOpenOption.TRUNCATE_EXISTING, LinkOption.NOFOLLOW_LINKS)) {
                p.store(out, "JMS interceptor configuration");
            }
            // The record's own mode, whatever the umask: writable by its owner alone.
            Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rw-r--r--"));
            Files.move(temp, file.toPath(), StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(temp);
        }
    }

    public static void main(String[] args) {
        Map<String, String> o = options(args);
        if (o == null || o.get("kiro_install_path") == null || o.get("xr_install_path") == null
                || o.get("jre") == null || !("config".equals(o.get("action")) || "unconfig".equals(o.get("action")))) {
            System.out.println("usage: JmsConfig -kiro_install_path <dir> -xr_install_path <dir> "
                    + "-action config|unconfig -jre <home>");
            System.exit(1);
        }
        File folder = new File(o.get("kiro_install_path"), "jms");
        File file = new File(folder, jreId(o.get("jre")) + ".properties");
        try {
            if ("config".equals(o.get("action"))) {
                // Never wider than the product's modes, whatever the umask.
                Files.createDirectories(folder.toPath(),
                        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwxr-xr-x")));
                // The records stay in the installation: a link in the folder's place leads nowhere.
                if (!Files.isDirectory(folder.toPath(), LinkOption.NOFOLLOW_LINKS))
                    throw new IOException(folder + " is not a folder of the installation");
                record(file, o);
                System.out.println("Recorded " + file);
            } else {
                Files.deleteIfExists(file.toPath());
                System.out.println("Removed " + file);
            }
        } catch (IOException e) {
            System.out.println(e.getMessage());
            System.exit(2);
        }
    }
}
